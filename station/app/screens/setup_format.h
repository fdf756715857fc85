#pragma once
// The serial format page of the setup screen: ten character boxes (the
// rightmost `length` in use; a typed box is fixed, an empty one varies, two
// year boxes hold the year), VARY BY random or counting with its step and
// start, a live preview with the number of serials it can make, SAVE FORMAT
// into serial_format and BACK. It works on a draft that lives while the page
// is open; SAVE FORMAT and BACK return to the setup screen.

#include "app/screens/setup_env.h"
#include "serials/formats.h"

#include <QStringList>
#include <QWidget>
#include <array>
#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;
class Settings;

class SerialFormatPage : public QWidget {
public:
    inline static const QStringList VARY_CHOICES = {"Random", "1", "2", "5", "10", "Custom"};

    struct Draft {
        QStringList boxes;   // ten texts: "" varies, one character, or YEAR
        int length = 10;
        QString vary = QStringLiteral("Random");
        long long step = 1;
        long long start = 1;
    };
    // The draft as the settings hold the format. Throws ValueError for a
    // stored vary or start that is not a whole number.
    static Draft draft_from(const Settings& settings);

    SerialFormatPage(QWidget* parent, const SetupEnv& env);

private:
    struct Numbers {
        long long step, start;
    };
    void build();
    void read_boxes();
    std::optional<Numbers> numbers() const;
    void update_preview();
    void toggle_year();
    void save();
    void one_character(int i);

    SetupEnv env_;
    Draft draft_;
    QWidget* inner_ = nullptr;
    std::array<QLineEdit*, FORMAT_BOXES> boxes_{};
    QLineEdit* step_ = nullptr;
    QLineEdit* start_ = nullptr;
    QLabel* preview_ = nullptr;
    QLabel* message_ = nullptr;
};
