#pragma once
#include "app/screen.h"

#include <optional>

class QLabel;

// The scan check. The barcode scanner is a keyboard: it types the code's
// text and Enter into the window, so the screen collects the printable keys
// pressed anywhere in the window and judges on Enter (or when the time runs
// out). With an expected serial (after lasing) the scan must match it;
// without one (VERIFY PART) it is looked up in the register.
class VerifyScreen : public Screen {
public:
    VerifyScreen(const ScreenEnv& env, const std::optional<QString>& expected);
    bool key(QKeyEvent* e) override;

private:
    void back();
    std::optional<QString> expected_;
    QString buffer_;
    QLabel* readout_ = nullptr;
    QTimer* frames_ = nullptr;   // the rings and the count-down
};
