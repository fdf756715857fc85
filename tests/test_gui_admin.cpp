// Operator admin on the real window: the list of logins, adding, ACCESS,
// deleting, PINs and the admin password, the company logo, and the admin
// check of every admin screen.

#include "support/station_fixture.h"

#include <QFileDialog>
#include <QImage>
#include <QTimer>

namespace {

// The tests drive the station window as a user would, by clicking buttons and typing into entries
// found by their visible text, then check the screen, the log and the register. The fixture signs
// the admin in and opens the list of logins, so each test starts there. Screens can be redrawn
// after an action, so rows and entries are looked up again instead of being kept. Some tests call
// screen methods directly or change the session underneath a drawn screen, to reach states that
// ordinary clicks would not.
const QString ADMIN_BUTTON = QStringLiteral("🔒  ADMIN");

// The admin list's row of a login: the panel holding a label with its name.
QWidget* row_of(QWidget* stage, const QString& name)
{
    // Relies on the name label being a direct child of the row's panel; one more container in
    // between would make the helpers search only that container.
    QLabel* l = gui::label(stage, name);
    // Null means that no such login is listed, which the delete test uses as its check.
    return l ? l->parentWidget() : nullptr;
}

// A missing row gives an empty list, so a comparison fails with a readable message instead of a
// crash.
QStringList row_texts(QWidget* stage, const QString& name)
{
    QWidget* row = row_of(stage, name);
    return row ? gui::texts(row) : QStringList();
}

// Reads the palette, so it sees only colours set there. The label must exist, as the pointer is
// not checked.
QColor text_color(QLabel* l)
{
    return l->palette().color(QPalette::WindowText);
}

} // namespace

// Leaves every test on the admin list with the admin signed in. A test that logs out must sign in
// again and reopen that list before it uses the row and entry helpers.
class AdminTest : public StationTest {
protected:
    // The order matters: the station must be running before the admin can sign in, and the ADMIN
    // screen is opened as the admin. A failed assertion here makes GoogleTest skip the test body.
    void SetUp() override
    {
        StationTest::SetUp();
        start();
        sign_in_admin();
        ASSERT_TRUE(click("ADMIN"));
        ASSERT_TRUE(shows("USERS  —  who may sign in"));
    }

    // Found anew on each call, so that no test holds on to an entry from a screen that has since
    // been redrawn.
    QLineEdit* name_entry() { return gui::entry(stage(), "Name"); }
    QLineEdit* pin_entry() { return gui::entry(stage(), "PIN (optional)"); }

    // Without a PIN the PIN entry is left untouched, which adds a login that needs none. The
    // assertion ends only this helper, so after a failed click the test itself carries on.
    void add(const QString& name, const QString& pin = {})
    {
        gui::type(name_entry(), name);
        if (!pin.isEmpty()) gui::type(pin_entry(), pin);
        ASSERT_TRUE(click("ADD"));
    }

    QString note()
    {
        // Gives an empty text both when there is no note and when it is hidden, so tests can check
        // for "no note" by comparing with QString().
        auto* n = stage()->findChild<QLabel*>("note");
        return n && n->isVisibleTo(st.get()) ? n->text() : QString();
    }
    // Call this only when a note is on the screen: unlike note(), it does not check the pointer.
    QColor note_color() { return text_color(stage()->findChild<QLabel*>("note")); }
};

TEST_F(AdminTest, AFreshStationListsOnlyTheAdminWithItsPasswordButton)
{
    EXPECT_TRUE(shows("ADMIN"));
    EXPECT_EQ(note(), QString());
    EXPECT_EQ(row_texts(stage(), "admin"), (QStringList{"admin", "ADMIN", "0 parts"}));
    QWidget* row = row_of(stage(), "admin");
    ASSERT_TRUE(row);
    EXPECT_EQ(gui::button_names(row), QStringList{"Password…"});   // no switch, no Delete
    EXPECT_TRUE(shows("(none)"));
    EXPECT_TRUE(shows("COMPANY LOGO"));
}

TEST_F(AdminTest, AddingAnnaWithAPinAndBobWithoutThenTheySignIn)
{
    add("Anna", "k7q2");
    EXPECT_EQ(note(), QString("✓  Anna added"));
    EXPECT_EQ(note_color(), pal::GREEN);
    // A login with a PIN shows just its count; Bob's row below, made without one, adds "no PIN".
    EXPECT_EQ(row_texts(stage(), "Anna"), (QStringList{"Anna", "0 parts"}));
    EXPECT_TRUE(name_entry()->text().isEmpty());
    EXPECT_TRUE(pin_entry()->text().isEmpty());
    EXPECT_EQ(pin_entry()->echoMode(), QLineEdit::Password);

    // The spaces around the name are dropped before it is stored, so the note, the row and the log
    // all say Bob.
    add("  Bob  ");
    EXPECT_EQ(note(), QString("✓  Bob added"));
    EXPECT_EQ(row_texts(stage(), "Bob"), (QStringList{"Bob", "0 parts  ·  no PIN"}));
    EXPECT_EQ(gui::button_names(row_of(stage(), "Bob")), (QStringList{"ACCESS", "PIN…", "🗑  Delete"}));
    EXPECT_TRUE(log().contains("INFO Operator added by admin: Anna"));
    EXPECT_TRUE(log().contains("INFO Operator added by admin: Bob"));

    // Refusals come back as a red note; the entries start empty again.
    struct Refusal {
        const char* name;
        const char* note;
    };
    // "anna" clashes with the existing Anna, so names are compared without regard to case, while
    // the note repeats the name as typed. The blank name is refused before any login is made.
    for (const Refusal& r : {Refusal{"anna", "anna already exists"}, Refusal{"   ", "Enter a name"}}) {
        // A PIN is typed along with each refused name, to show that it too is cleared from the
        // entry and stays out of the log.
        add(r.name, "9999");
        EXPECT_EQ(note(), QString(r.note));
        EXPECT_EQ(note_color(), pal::RED);
        EXPECT_TRUE(name_entry()->text().isEmpty());
        EXPECT_TRUE(pin_entry()->text().isEmpty());
    }

    // Bob signs in with one tap; Anna with her PIN typed with Caps Lock on.
    ASSERT_TRUE(click("Log out"));
    // The order is part of the check: the operators come first and the admin's button last.
    EXPECT_EQ(stage_buttons(), (QStringList{"Anna", "Bob", ADMIN_BUTTON}));
    ASSERT_TRUE(click("Bob"));
    EXPECT_EQ(session().operator_name(), QString("Bob"));
    ASSERT_TRUE(click("Log out"));
    sign_in("Anna", "K7Q2");
    EXPECT_EQ(session().operator_name(), QString("Anna"));
    ASSERT_TRUE(click("Log out"));
    sign_in("Anna", "k7q9");
    EXPECT_TRUE(shows("Wrong PIN  (Caps Lock on?)"));

    // The shared beginning k7q covers the right PIN and the mistyped k7q9 at once, and the
    // upper-case check covers the Caps Lock attempt.
    EXPECT_FALSE(log().contains("k7q"));
    EXPECT_FALSE(log().contains("K7Q"));
    EXPECT_FALSE(log().contains("9999"));
}

TEST_F(AdminTest, ANameTakesTheWidthItsRowHasLeftBeforeItsCountDoes)
{
    // The design screen's size (the offscreen screen is smaller).
    st->_leave_fullscreen();
    st->resize(1440, 860);
    const QString longest = "Maximilianus Bartholomew Longname-Everdingen";
    add("Maximilian");
    add(longest);
    struct Case {
        QString name;
        bool whole;
    };
    for (const Case& c : {Case{"Maximilian", true}, Case{longest, false}}) {
        SCOPED_TRACE(c.name.toStdString());
        // The label is found by its full name even when the screen shows it shortened, because
        // text() keeps the whole name and shown_text() gives what is drawn.
        auto* l = qobject_cast<ElidedLabel*>(gui::label(stage(), c.name));
        ASSERT_TRUE(l);
        EXPECT_EQ(l->shown_text() == c.name, c.whole) << l->shown_text().toStdString();
        if (!c.whole) {
            EXPECT_TRUE(l->shown_text().endsWith("…"));
        }
        // The count keeps its whole text for the accessibility tree, and
        // nothing runs under the ACCESS switch.
        EXPECT_EQ(row_texts(stage(), c.name), (QStringList{c.name, "0 parts  ·  no PIN"}));
        QAbstractButton* access = gui::button(row_of(stage(), c.name), "ACCESS");
        ASSERT_TRUE(access);
        // geometry() is relative to the parent widget, so this comparison holds while the labels
        // and the switch sit side by side in the row.
        for (QLabel* other : row_of(stage(), c.name)->findChildren<QLabel*>())
            EXPECT_LT(other->geometry().right(), access->geometry().left()) << other->text().toStdString();
    }
}

TEST_F(AdminTest, AccessOffRemovesALoginFromTheGridAndOnBringsItBack)
{
    add("Bob");
    QWidget* row = row_of(stage(), "Bob");
    ASSERT_TRUE(row);
    QAbstractButton* sw = gui::button(row, "ACCESS");
    ASSERT_TRUE(sw);
    // A newly added login starts with access on, so the first click turns it off.
    EXPECT_TRUE(sw->isChecked());
    QTest::mouseClick(sw, Qt::LeftButton);
    gui::settle();
    EXPECT_EQ(note(), QString("✓  Bob: access off"));
    EXPECT_EQ(text_color(gui::label(stage(), "Bob")), pal::MUTED);
    // The row is looked up again, as the pointers taken before the click may belong to a list that
    // has been redrawn.
    EXPECT_FALSE(gui::button(row_of(stage(), "Bob"), "ACCESS")->isChecked());
    EXPECT_TRUE(log().contains("INFO Access for Bob: OFF (by admin)"));

    ASSERT_TRUE(click("Log out"));
    // The login is gone from the sign-in grid but still exists, and its row on the admin list is
    // what switches it back on. With no operator left to choose, the screen shows the hint for an
    // empty station.
    EXPECT_EQ(stage_buttons(), QStringList{ADMIN_BUTTON});
    EXPECT_TRUE(shows("Sign in as ADMIN to add the operators who run the laser."));

    sign_in_admin();
    ASSERT_TRUE(click("ADMIN"));
    QTest::mouseClick(gui::button(row_of(stage(), "Bob"), "ACCESS"), Qt::LeftButton);
    gui::settle();
    EXPECT_EQ(note(), QString("✓  Bob: access on"));
    EXPECT_EQ(text_color(gui::label(stage(), "Bob")), pal::TEXT);
    EXPECT_TRUE(log().contains("INFO Access for Bob: ON (by admin)"));
    ASSERT_TRUE(click("Log out"));
    EXPECT_EQ(stage_buttons(), (QStringList{"Bob", ADMIN_BUTTON}));
}

TEST_F(AdminTest, DeletingAsksFirstAndKeepsTheNameOnParts)
{
    add("Bob");
    // Makes one lased part in Bob's name directly in the register, so that his row has a count to
    // show and the deletion has a record to leave alone.
    db().mark_lased(db().new_serial(1000, QString("Bob")));
    // The register was changed behind the screen's back, so the list must be drawn again before it
    // can show the new count.
    st->show_admin();
    gui::settle();
    EXPECT_EQ(row_texts(stage(), "Bob"), (QStringList{"Bob", "1 parts  ·  no PIN"}));

    ASSERT_TRUE(gui::click(row_of(stage(), "Bob"), "🗑  Delete"));
    gui::settle();
    EXPECT_TRUE(shows("Delete Bob?"));
    EXPECT_EQ(stage_buttons(), (QStringList{"DELETE", "CANCEL"}));
    // Cancelling returns to the list without a note and with Bob still on it.
    ASSERT_TRUE(click("CANCEL"));
    EXPECT_EQ(note(), QString());
    EXPECT_TRUE(row_of(stage(), "Bob"));

    ASSERT_TRUE(gui::click(row_of(stage(), "Bob"), "🗑  Delete"));
    gui::settle();
    ASSERT_TRUE(click("DELETE"));
    EXPECT_EQ(note(), QString("✓  Bob deleted"));
    EXPECT_FALSE(row_of(stage(), "Bob"));
    EXPECT_TRUE(log().contains("INFO Operator deleted by admin: Bob"));
    // The part keeps the operator's name after the login is gone, so earlier work can still be
    // traced to whoever did it.
    EXPECT_EQ(db().recent()[0].operator_, QString("Bob"));

    // A stale handler deleting a login that is gone gets the store's refusal.
    st->confirm_delete_user("Bob");
    gui::settle();
    ASSERT_TRUE(click("DELETE"));
    EXPECT_EQ(note(), QString("No operator called Bob"));
    EXPECT_EQ(note_color(), pal::RED);
}

TEST_F(AdminTest, ThePinScreenSavesChecksAndRefuses)
{
    add("Anna", "1111");
    // Exactly one of message and note is set in each case: message when the PIN screen stays open
    // with a refusal, note when the change is saved and the list returns.
    struct Case {
        const char* who;
        const char* first;
        const char* second;
        const char* message;   // on the PIN screen, or nullptr when saved
        const char* note;
    };
    // The refusals for a login come before its successful save, so the checks after the loop also
    // show that none of them was stored. An empty PIN is allowed for Anna and removes hers, while
    // the admin password must have at least four characters.
    const Case cases[] = {
        {"Anna", "2222", "2223", "The two don't match", nullptr},
        {"Anna", "2222 ", "2222", "The two don't match", nullptr},   // compared as typed
        {"admin", "abc", "abc", "The admin password needs at least 4 characters", nullptr},
        {"admin", "", "", "The admin password needs at least 4 characters", nullptr},
        {"Anna", "", "", nullptr, "✓  PIN for Anna saved"},
        {"admin", "swordfish", "swordfish", nullptr, "✓  Admin password saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.who) + " " + c.first + "/" + c.second);
        // Each case starts from the list, because a refusal leaves the previous one on the PIN
        // screen.
        st->show_admin();
        gui::settle();
        // Clicking within the row picks the right login's button; the admin's is labelled
        // Password… and an operator's PIN….
        ASSERT_TRUE(gui::click(row_of(stage(), c.who), QString(c.who) == "admin" ? "Password…" : "PIN…"));
        gui::settle();
        EXPECT_TRUE(shows(QString(c.who) == "admin" ? "Change the admin password" : "PIN for Anna"));
        QLineEdit* first = gui::entry(stage(), QString(c.who) == "admin" ? "New password" : "New PIN");
        QLineEdit* second = gui::entry(stage(), "Type it again");
        ASSERT_TRUE(first && second);
        gui::type(first, c.first);
        type_and(c.second, {}, second);   // Return in the second entry saves
        if (c.message) {
            auto* msg = stage()->findChild<QLabel*>("message");
            ASSERT_TRUE(msg);
            EXPECT_EQ(msg->text(), QString(c.message));
        } else {
            EXPECT_EQ(note(), QString(c.note));
        }
    }
    // Anna was added with a PIN, so "no PIN" proves that the empty entry removed it.
    EXPECT_EQ(row_texts(stage(), "Anna"), (QStringList{"Anna", "0 parts  ·  no PIN"}));
    EXPECT_TRUE(log().contains("INFO PIN changed for Anna"));
    EXPECT_TRUE(log().contains("INFO Admin password changed for admin"));
    EXPECT_FALSE(log().contains("swordfish"));
    // The refused attempts must not reach the log either, and 2222 also matches the start of the
    // variant typed with a trailing space.
    EXPECT_FALSE(log().contains("2222"));

    // Anna now signs in with one tap; the admin with the new password only.
    ASSERT_TRUE(click("Log out"));
    ASSERT_TRUE(click("Anna"));
    EXPECT_EQ(session().operator_name(), QString("Anna"));
    ASSERT_TRUE(click("Log out"));
    sign_in(ADMIN_BUTTON, "mabrick");
    EXPECT_TRUE(shows("Wrong password  (Caps Lock on?)"));
    pass_time(60);   // the wait after a wrong password
    // The password screen is still open after the refusal, so the new password is typed there
    // without choosing ADMIN again.
    type_and("swordfish", "SIGN IN");
    EXPECT_TRUE(ctx().is_admin());
}

TEST_F(AdminTest, AnOperatorWhoIsNotTheAdminIsSentHomeFromEveryAdminScreen)
{
    add("Bob");
    ASSERT_TRUE(click("Log out"));
    ASSERT_TRUE(click("Bob"));
    // Each call opens an admin screen directly, as Bob's own screens need not offer a button for
    // it.
    const std::function<void()> screens[] = {
        [&] { st->show_admin(); },
        [&] { st->show_set_pin("admin"); },
        [&] { st->confirm_delete_user("admin"); },
    };
    for (const auto& open : screens) {
        // Goes to the login screen first, so that the home screen seen afterwards must come from
        // this refused call and not from the previous round.
        st->show_login();
        gui::settle();
        open();
        gui::settle();
        EXPECT_TRUE(shows("Load part(s) into the fixture"));
        EXPECT_FALSE(shows("USERS  —  who may sign in"));
    }

    // Handlers of admin screens that outlived the admin's session (Bob
    // signed in meanwhile) change nothing either.
    struct Stale {
        const char* name;
        std::function<void()> press;
    };
    // Both handlers are reached as the admin, and the session is switched to Bob just before the
    // last click. The buttons on screen are then still the admin's, so the check has to happen
    // when the handler runs, not only when the screen is drawn.
    const Stale stale[] = {
        {"ACCESS",
         [&] {
             session().sign_in("Bob");
             QTest::mouseClick(gui::button(row_of(stage(), "Bob"), "ACCESS"), Qt::LeftButton);
         }},
        {"DELETE",
         [&] {
             // The question must be opened while the admin is still signed in; switching earlier
             // would test the opening of the screen instead of its DELETE button.
             ASSERT_TRUE(gui::click(row_of(stage(), "Bob"), "🗑  Delete"));
             gui::settle();
             session().sign_in("Bob");
             ASSERT_TRUE(click("DELETE"));
         }},
    };
    for (const Stale& c : stale) {
        SCOPED_TRACE(c.name);
        // Works in each round because Bob is the one signed in at the start of both.
        ASSERT_TRUE(click("Log out"));
        sign_in_admin();
        ASSERT_TRUE(click("ADMIN"));
        c.press();
        gui::settle();
        EXPECT_TRUE(shows("Load part(s) into the fixture"));
        EXPECT_FALSE(shows("USERS  —  who may sign in"));
    }
    // The two checks match the two handlers: a working ACCESS click would have made Bob inactive,
    // and a working DELETE would have removed him.
    EXPECT_TRUE(db().is_active("Bob"));
    EXPECT_TRUE(db().operators().contains("Bob"));
}

TEST_F(AdminTest, TheCompanyLogoIsChosenThroughTheDialogShownAndRemoved)
{
    const QString wide = path("wide.png");
    // Six times as wide as high, so the size limits of both previews come into play, and half
    // transparent, so that a lost alpha channel would be noticed.
    QImage img(1200, 200, QImage::Format_ARGB32);
    img.fill(QColor(10, 200, 90, 128));
    ASSERT_TRUE(img.save(wide));

    // Pick the file in the real file dialog.
    QTimer picker;
    picker.setInterval(20);
    bool picked = false;
    QObject::connect(&picker, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dlg = qobject_cast<QFileDialog*>(modal)) {
            // The timer keeps firing until the dialog has closed; without this flag the path would
            // be entered and accepted more than once.
            if (picked) return;
            picked = true;
            EXPECT_EQ(dlg->windowTitle(), QString("Choose the client's logo"));
            // Typed as a whole path: the dialog's folder view fills in the
            // background, so a picked name could race it.
            auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_TRUE(name);
            name->setText(wide);
            // Queued, so the dialog closes after this timer handler has returned and not in the
            // middle of it.
            QMetaObject::invokeMethod(dlg, "accept", Qt::QueuedConnection);
        } else if (modal) {
            // Any other modal window would block the click for good, so it is reported as a
            // failure and closed to let the test finish.
            ADD_FAILURE() << "unexpected dialog: " << modal->metaObject()->className();
            modal->close();
        }
    });
    picker.start();
    ASSERT_TRUE(click("Choose…"));
    picker.stop();
    gui::settle();

    EXPECT_TRUE(log().contains("INFO Client logo set from " + wide));
    QImage saved(ctx().paths().client_logo);
    // The stored logo keeps the full size and transparency of the original; only the previews are
    // scaled.
    EXPECT_EQ(saved.size(), QSize(1200, 200));
    EXPECT_TRUE(saved.hasAlphaChannel());
    auto* shown = stage()->findChild<QLabel*>("admin_logo");
    ASSERT_TRUE(shown);
    // At 6 to 1, a height of 60 gives a width of 360.
    EXPECT_EQ(shown->pixmap().size(), QSize(360, 60));
    EXPECT_FALSE(shows("(none)"));
    // In the header: 58 high would be 348 wide, so 260 wide and 43 high.
    auto header_logos = st->shell().client_logo_box->findChildren<QLabel*>();
    ASSERT_EQ(header_logos.size(), 1);
    EXPECT_EQ(header_logos[0]->pixmap().size(), QSize(260, 43));

    ASSERT_TRUE(click("Remove"));
    // Removing deletes the stored file as well as clearing both places where the logo is shown.
    EXPECT_FALSE(QFileInfo::exists(ctx().paths().client_logo));
    EXPECT_TRUE(shows("(none)"));
    EXPECT_TRUE(st->shell().client_logo_box->findChildren<QLabel*>().isEmpty());
}

TEST_F(AdminTest, EveryButtonOfTheAdminScreensIsFoundByItsVisibleText)
{
    add("Anna", "1234");
    // Searches for each visible button by its own text and expects that very button among the
    // results, which is what the text-based clicks in these tests depend on. Hidden buttons are
    // skipped, since a user could not see their text.
    auto check_screen = [&](const char* screen) {
        SCOPED_TRACE(screen);
        for (QAbstractButton* b : st->findChildren<QAbstractButton*>()) {
            if (!b->isVisibleTo(st.get())) continue;
            const auto named = gui::all_buttons(st.get(), b->text());
            EXPECT_NE(std::find(named.begin(), named.end(), b), named.end()) << b->text().toStdString();
        }
    };
    check_screen("admin");
    ASSERT_TRUE(gui::click(row_of(stage(), "Anna"), "PIN…"));
    gui::settle();
    check_screen("PIN");
    // Back to the list first, because Anna's Delete button is in her row there and not on the PIN
    // screen.
    ASSERT_TRUE(click("BACK"));
    ASSERT_TRUE(gui::click(row_of(stage(), "Anna"), "🗑  Delete"));
    gui::settle();
    check_screen("delete");
}
