#pragma once
// The red light's offset (mm) and scale of the job, kept per program: a job
// written for another program starts from no nudge. The part cycle reads it
// for every job it writes; the red-light controller (still to come) owns
// the changes and will take this record over.

#include <QString>
#include <optional>

struct Nudge {
    double dx = 0.0;
    double dy = 0.0;
    double scale = 1.0;
    std::optional<QString> program;   // the program label it belongs to
};

class NudgeRecord {
public:
    // The nudge of the program labelled `label` (reset when the label changed).
    Nudge& of(const QString& label)
    {
        if (nudge_.program != label) nudge_ = Nudge{0.0, 0.0, 1.0, label};
        return nudge_;
    }

private:
    Nudge nudge_;
};
