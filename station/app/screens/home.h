#pragma once
#include "app/screen.h"

// Home: the current program's card, LightBurn's problem when it isn't
// answering, NEW PART(S), RED LIGHT, VERIFY PART and CHANGE PROGRAM.
class HomeScreen : public Screen {
public:
    explicit HomeScreen(const ScreenEnv& env);
};
