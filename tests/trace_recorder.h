// A trace sink that keeps every event it is given: stage, reason, subject
// and figures by name.
#ifndef RA_TESTS_TRACE_RECORDER_H
#define RA_TESTS_TRACE_RECORDER_H

#include <map>
#include <string>
#include <vector>

#include "region_trace.h"

struct TraceRecorder {
    struct Event {
        std::string stage, reason;
        int32_t subject;
        std::map<std::string, double> figures;
    };
    std::vector<Event> events;
    RA_TRACE_SINK sink{this,
                       [](void* user, const RA_TRACE_EVENT* e) {
                           Event k{e->stage, e->reason, e->subject, {}};
                           for (int32_t i = 0; i < e->figureCount; ++i)
                               k.figures[e->figures[i].name] = e->figures[i].value;
                           static_cast<TraceRecorder*>(user)->events.push_back(k);
                       },
                       nullptr};

    std::vector<Event> Of(const std::string& stage) const
    {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.stage == stage) out.push_back(e);
        return out;
    }
};

#endif
