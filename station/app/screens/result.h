#pragma once
#include "app/screen.h"

#include <optional>

// PASS or FAIL over the whole stage, with NEXT PART, SCAN AGAIN and HOME,
// and the count-down back home (verify.auto_next_seconds).
class ResultScreen : public Screen {
public:
    ResultScreen(const ScreenEnv& env, bool passed, const QString& shown_serial, const QString& why,
                 const std::optional<QString>& expected);
};
