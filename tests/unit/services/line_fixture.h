/*
 * Plays the far end of a terminal line for a test. Install registers the static callbacks together
 * with a pointer to the object, and each callback gets the object back through Of. What the line
 * prints gathers in out, and what Feed queued in in is taken from the front.
 */
#ifndef TESTS_UNIT_SERVICES_LINE_FIXTURE_H
#define TESTS_UNIT_SERVICES_LINE_FIXTURE_H
// A user channel line whose output is captured and whose input is fed by
// the test.
#include <string.h>

#include <deque>
#include <string>

#include "services/comm_channel.h"

struct FakeLine {
    std::string out;
    std::deque<char> in;
    int line = -1;

    static FakeLine *Of(void *data) {
        FakeLine *f;
        memcpy(&f, data, sizeof f);
        return f;
    }
    static int GetC(char *ch, void *d) {
        FakeLine *f = Of(d);
        if (f->in.empty()) return 0;
        *ch = f->in.front();
        f->in.pop_front();
        return 1;
    }
    static int PutC(int ch, void *d) {
        Of(d)->out.push_back(static_cast<char>(ch));
        return 1;
    }
    static int PutS(const char *b, int n, void *d) {
        Of(d)->out.append(b, static_cast<size_t>(n));
        return n;
    }
    static int Rx(void *d) { return Of(d)->in.empty() ? 0 : 1; }

    // Installs on the lowest free user line.
    int Install() {
        line = COMM_Get_Line_Free();
        FakeLine *self = this;
        // The data handed over is the pointer's own bytes, hence the memcpy in Of; the object must
        // not move or die while the line is open.
        if (line < 0 || !COMM_Open_Line_IF(line, GetC, PutC, nullptr, PutS, Rx, nullptr, &self, sizeof self))
            return -1;
        return line;
    }
    void Feed(const std::string &s) { in.insert(in.end(), s.begin(), s.end()); }
};
#endif
