#pragma once
#include "app/screen.h"

// Home: the current program's card, parts left at the laser unanswered
// (held_notice.h), LightBurn's problem when it isn't answering, NEW
// PART(S), RED LIGHT, VERIFY PART and CHANGE PROGRAM.
class HomeScreen : public Screen {
public:
    explicit HomeScreen(const ScreenEnv& env);
};
