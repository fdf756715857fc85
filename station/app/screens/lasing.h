#pragma once
#include "app/screen.h"

// The lasing screen of the part in hand, at one stage: "sending" (the job
// goes to LightBurn), "lasing" (LightBurn runs it) or "done". A beam sweeps
// the dimmed code until done. The screen follows its own part's job: when
// the job moves on it is drawn again at the new stage; another part's job
// leaves it alone.
class LasingScreen : public Screen {
public:
    LasingScreen(const ScreenEnv& env, const QString& stage_name);

private:
    QString serial_;
};
