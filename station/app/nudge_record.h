#pragma once
// The red light's record of its nudge, kept per program: a job written for
// another program starts from no nudge. The red-light controller owns the
// record and changes it on the UI thread; jobs written on workers get a copy
// taken on the UI thread (JobContext), so a worker always writes one
// consistent set of dx, dy and scale.

#include "qr_job/nudge.h"

#include <QString>

class NudgeRecord {
public:
    static constexpr double MIN_SCALE = 0.2;
    static constexpr double MAX_SCALE = 3.0;

    // The nudge of the program labelled `label` (reset when the label changed).
    Nudge& of(const QString& label)
    {
        if (nudge_.program != label) nudge_ = Nudge{0.0, 0.0, 1.0, label};
        return nudge_;
    }

    // Adds a change: dx and dy rounded to 3 decimals, the scale held
    // between MIN_SCALE and MAX_SCALE and rounded to 4 (nearest, halves to
    // even), so repeated steps of 0.1 land on 0.3 and not 0.30000000000000004.
    static Nudge added(Nudge n, double dx, double dy, double dscale);

private:
    Nudge nudge_;
};

// "dx 1, dy -0.5, scale 1.1 (Quick Serialize (built-in))", for the log.
QString nudge_text(const Nudge& n);
