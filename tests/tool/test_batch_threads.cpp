// The batch on several threads: the job pool reading ahead (each job
// prepared once and before its work, results in input order, no job kept
// waiting for memory that a later, prepared job holds) and crops cut in
// bands of rows.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crop.h"
#include "job_runner.h"
#include "memory_budget.h"

using namespace ra_tool;

namespace {

constexpr auto kHung = std::chrono::seconds(60);

// Runs fn on its own thread; a run that does not end is a deadlock.
template <typename Fn>
void endsInTime(Fn fn) {
    auto run = std::async(std::launch::async, fn);
    if (run.wait_for(kHung) != std::future_status::ready) {
        ADD_FAILURE() << "the jobs did not finish: deadlock";
        std::abort();  // the hung threads cannot be joined
    }
    run.get();
}

TEST(JobRunner, EachJobPreparedOnceBeforeItsWorkAndEmittedInOrder) {
    for (int threads : {1, 2, 5}) {
        const size_t count = 40;
        std::vector<std::atomic<int>> prepared(count), worked(count);
        std::vector<size_t> emitted;
        std::atomic<bool> preparedAfterWork{false};
        endsInTime([&] {
            runJobs(
                count, threads,
                [&](size_t i) {
                    if (worked[i]) preparedAfterWork = true;
                    ++prepared[i];
                    return true;
                },
                [&](size_t i) {
                    if (prepared[i] != 1) preparedAfterWork = true;
                    std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 3)));
                    ++worked[i];
                },
                [&](size_t i) { emitted.push_back(i); }, [](size_t) {});
        });
        EXPECT_FALSE(preparedAfterWork) << threads;
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(prepared[i] + worked[i], 2) << threads << " job " << i;
        ASSERT_EQ(emitted.size(), count);
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(emitted[i], i);
    }
}

TEST(JobRunner, NothingPreparedPastAJobThatMayStillWait) {
    const size_t count = 12, unsettled = 3;
    std::atomic<bool> unsettledDone{false}, preparedPast{false};
    endsInTime([&] {
        runJobs(
            count, 1,
            [&](size_t i) {
                if (i > unsettled && !unsettledDone) preparedPast = true;
                return i != unsettled;
            },
            [&](size_t i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(i == unsettled ? 30 : 2));
                if (i == unsettled) unsettledDone = true;
            },
            [](size_t) {}, [](size_t) {});
    });
    EXPECT_FALSE(preparedPast);
}

// Pages of 60 in a budget of 100: one at a time. A prepared page is taken
// only when it fits now; a job's own pages wait, after a header read that
// gives the helper time to take the room first. Every third job has a
// second page, read only in its work.
TEST(JobRunner, ReadingAheadNeverLeavesAJobWaitingForEver) {
    for (int threads : {1, 3}) {
        const size_t count = 30;
        MemoryBudget budget(100);
        std::vector<MemoryBudget::Lease> ahead(count);
        std::atomic<int> busy{0};
        endsInTime([&] {
            runJobs(
                count, threads,
                [&](size_t i) {
                    try {
                        MemoryBudget::NoWaiting notNow;
                        ahead[i] = budget.reserve(60);
                    } catch (const MemoryBudget::Busy&) {
                        ++busy;
                        return false;
                    }
                    return i % 3 != 0;
                },
                [&](size_t i) {
                    auto header = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
                    MemoryBudget::Lease page = ahead[i].bytes() ? std::move(ahead[i]) : (header(), budget.reserve(60));
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the analysis
                    page = MemoryBudget::Lease();
                    if (i % 3 == 0) page = (header(), budget.reserve(60));
                },
                [](size_t) {}, [](size_t) {});
        });
        EXPECT_GT(busy, 0) << threads;  // the case was met
    }
}

// The wait is reported in the verbose log after the page has been moved about.
TEST(MemoryBudget, LeaseKeepsItsWaitWhenMoved) {
    MemoryBudget budget(100);
    MemoryBudget::Lease held = budget.reserve(60);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        held = MemoryBudget::Lease();
    });
    MemoryBudget::Lease waited = budget.reserve(60);
    release.join();
    MemoryBudget::Lease moved(std::move(waited));
    EXPECT_GE(moved.waitedSeconds(), 0.01);
    EXPECT_EQ(moved.bytes(), 60u);
}

}  // namespace

// A crop cut in bands of rows on several threads is the crop cut on one.
TEST(CutOut, BandsOnThreadsGiveTheSameBytes) {
    for (int bytes : {1, 2}) {
        PixelImage scan(300, 400, 3, bytes);
        uint32_t seed = 7;
        for (uint8_t& b : scan.pixels) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
        CutSettings one;
        one.bytes = bytes;
        CutSettings many = one;
        many.threads = 5;
        TurnedRect r{150.3, 190.7, 210.0, 333.0, 0.21};
        PixelImage a = cutOut(scan, r, one), b = cutOut(scan, r, many);
        ASSERT_EQ(a.pixels.size(), b.pixels.size());
        EXPECT_TRUE(a.pixels == b.pixels) << bytes;
        EXPECT_TRUE(deskew(scan, -0.05, 0, one).pixels == deskew(scan, -0.05, 0, many).pixels) << bytes;
    }
}
