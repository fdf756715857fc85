#pragma once
#include "app/screen.h"

// While RED LIGHT loads the job into LightBurn: a red dot and the words.
// The red-light screen follows once LightBurn has the job, the error banner
// if it could not be loaded.
class RedLightLoadingScreen : public Screen {
public:
    explicit RedLightLoadingScreen(const ScreenEnv& env);
};
