#pragma once
// Finding and driving the station's real widgets in GUI tests. Buttons are
// found the way assistive tools find them: through the accessibility tree,
// by their accessible name, which must be their visible text.

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <functional>
#include <vector>

namespace gui {

inline bool is_button_role(QAccessible::Role r)
{
    return r == QAccessible::Button || r == QAccessible::CheckBox || r == QAccessible::RadioButton;
}

// Visits every visible node of the accessibility tree under root.
inline void walk(QAccessibleInterface* iface, const std::function<void(QAccessibleInterface*)>& visit, int depth = 0)
{
    if (!iface || !iface->isValid() || depth > 64) return;
    if (iface->state().invisible) return;
    visit(iface);
    const int n = iface->childCount();
    for (int i = 0; i < n; ++i) walk(iface->child(i), visit, depth + 1);
}

// The visible buttons under root, by accessible name, in tree order.
inline std::vector<std::pair<QString, QAbstractButton*>> buttons(QWidget* root)
{
    std::vector<std::pair<QString, QAbstractButton*>> out;
    walk(QAccessible::queryAccessibleInterface(root), [&](QAccessibleInterface* a) {
        if (!is_button_role(a->role())) return;
        auto* b = qobject_cast<QAbstractButton*>(a->object());
        if (b) out.emplace_back(a->text(QAccessible::Name), b);
    });
    return out;
}

inline QStringList button_names(QWidget* root)
{
    QStringList names;
    for (auto& [name, b] : buttons(root)) names << name;
    return names;
}

// The one visible button named text, or nullptr.
inline QAbstractButton* button(QWidget* root, const QString& text)
{
    QAbstractButton* found = nullptr;
    for (auto& [name, b] : buttons(root))
        if (name == text) found = found ? nullptr : b;   // ambiguous counts as missing
    return found;
}

inline std::vector<QAbstractButton*> all_buttons(QWidget* root, const QString& text)
{
    std::vector<QAbstractButton*> out;
    for (auto& [name, b] : buttons(root))
        if (name == text) out.push_back(b);
    return out;
}

// Clicks the button named text; false when there is no such button.
inline bool click(QWidget* root, const QString& text)
{
    QAbstractButton* b = button(root, text);
    if (!b) return false;
    QTest::mouseClick(b, Qt::LeftButton);
    return true;
}

// Texts of the visible labels under root.
inline QStringList texts(QWidget* root)
{
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root) && !l->text().isEmpty()) out << l->text();
    return out;
}

inline QLabel* label(QWidget* root, const QString& text)
{
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root) && l->text() == text) return l;
    return nullptr;
}

inline bool shows(QWidget* root, const QString& text)
{
    return label(root, text) != nullptr;
}

// The visible entries under root, in creation order.
inline std::vector<QLineEdit*> entries(QWidget* root)
{
    std::vector<QLineEdit*> out;
    for (QLineEdit* e : root->findChildren<QLineEdit*>())
        if (e->isVisibleTo(root)) out.push_back(e);
    return out;
}

inline QLineEdit* entry(QWidget* root, const QString& accessible_name)
{
    for (QLineEdit* e : entries(root))
        if (e->accessibleName() == accessible_name) return e;
    return nullptr;
}

// Types text into an entry as keystrokes.
inline void type(QLineEdit* e, const QString& text)
{
    QTest::keyClicks(e, text);
}

// Lets deferred deletions and zero-delay timers run.
inline void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

} // namespace gui
