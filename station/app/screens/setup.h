#pragma once
#include "app/screen.h"
#include "app/screens/setup_env.h"

#include <functional>
#include <optional>

class QStackedWidget;

// The setup screen: on the left the program list (Quick Serialize and the
// saved programs), + ADD PROGRAM, the code type with its error correction
// and where LightBurn is; on the right a stack of pages: the selected
// choice's settings (Quick Serialize, or a saved program with its serial
// source) and the serial format. Every setting is saved the moment it
// changes; the current program changes only with USE THIS PROGRAM (after
// which `back` runs) or when it is deleted.
class SetupScreen : public Screen {
    Q_OBJECT
public:
    // selected: a saved program's path or name, "" for Quick Serialize,
    // none for the default choice (the current program, else the first
    // saved one, else Quick Serialize).
    SetupScreen(const ScreenEnv& env, std::optional<QString> selected, std::function<void()> back);

    // The selection shown: a program's path, or "" for Quick Serialize.
    const QString& selected() const { return selected_; }

private:
    enum class Page { Selection, Format, Delete };
    // Builds the screen anew for the selection (resolved first) and page.
    void build(const std::optional<QString>& selected, Page page);
    QWidget* left_column(QWidget* parent, const QStringList& programs);
    QWidget* selection_page(QWidget* parent);
    void add_program();

    SetupEnv setup_;
    std::function<void()> back_;
    QString selected_;
    QWidget* body_ = nullptr;
    QString delete_path_;
};

// The program of the folder's list that `wanted` names (its path, or its
// name without .lbrn2); `wanted` itself when none does.
QString resolve_program(const QStringList& programs, const QString& wanted);
