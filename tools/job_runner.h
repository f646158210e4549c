// A small pool of threads that works through numbered jobs and hands the
// results back in input order.
#ifndef REGION_ANALYZE_JOB_RUNNER_H
#define REGION_ANALYZE_JOB_RUNNER_H

#include <cstddef>
#include <functional>

namespace ra_tool {

// Runs work(i) for every i < count on `threads` threads (work must not
// throw). On the calling thread, emit(i) is called in increasing order of i
// as soon as jobs 0 ... i are done, and progress(done) whenever a job ends.
void runJobs(size_t count, int threads, const std::function<void(size_t)>& work,
             const std::function<void(size_t)>& emit, const std::function<void(size_t)>& progress);

// The same, with ahead(i) run before work(i) (neither may throw): on one
// more thread while earlier jobs are worked, so that a job's reading
// overlaps the analysis before it, else on the worker that takes job i.
// ahead(i) says whether job i then holds all it needs (nothing of it will
// wait for memory); a job is prepared ahead only when every job before it
// holds all it needs or is done.
void runJobs(size_t count, int threads, const std::function<bool(size_t)>& ahead,
             const std::function<void(size_t)>& work, const std::function<void(size_t)>& emit,
             const std::function<void(size_t)>& progress);

// The processors this process may run on (taskset and cgroups included).
size_t usableProcessors();

}  // namespace ra_tool

#endif
