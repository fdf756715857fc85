#pragma once
#include "app/screen.h"

#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;

// EXPORT PARTS (admin): the parts reserved from one day to another
// (today by default), of every program or one, written as a CSV file
// (parts_<from>_<to>.csv) into a folder the admin picks. The export runs
// on a worker over a connection of its own, with a progress line; the
// window stays free, and an export the screen no longer shows still ends
// (its end is logged). BACK returns to the admin screen.
class ExportScreen : public Screen {
public:
    explicit ExportScreen(const ScreenEnv& env);

private:
    void choose_folder();
    void start();
    void progress(std::int64_t written, std::int64_t expected);
    void say(const QString& text, const QColor& color);

    QLineEdit* from_ = nullptr;
    QLineEdit* to_ = nullptr;
    QComboBox* program_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QWidget* export_ = nullptr;
    QLabel* line_ = nullptr;
};
