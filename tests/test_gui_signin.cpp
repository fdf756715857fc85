// Sign-in on the real window: the grid of names, the PIN screen and its
// refusals (a PIN given during the wait after wrong ones not counted),
// signing in and out, and the header's ADMIN button.

#include "support/station_fixture.h"

#include <QGridLayout>
#include <functional>
#include <map>

using gui::button_names;

namespace {

// Drives a started station by the texts and buttons an operator sees, then checks the outcome on
// the screen, in the session, in the database and in the log. The tests that need operators add
// them through db() before the sign-in screen is shown again, so that the grid has them to list.
// Wrong passwords start a wait, so a test that goes on after one calls pass_time() before the next
// try that is meant to count. The three texts here are shared by the tests below.
const QString ADMIN_BUTTON = QStringLiteral("🔒  ADMIN");
const QString FRESH_HINT = QStringLiteral("Sign in as ADMIN to add the operators who run the laser.");
const QString LIST_HINT = QStringLiteral("Not on the list? Ask the admin to add you.");

} // namespace

TEST_F(StationTest, AFreshStationOffersOnlyTheAdminWithTheFreshStationHint)
{
    start();
    EXPECT_TRUE(shows("WHO'S RUNNING THE LASER?"));
    EXPECT_TRUE(shows("Sign in"));
    // The whole list is compared, so one button too many on the stage fails as surely as a missing
    // one.
    EXPECT_EQ(stage_buttons(), QStringList{ADMIN_BUTTON});
    EXPECT_TRUE(shows(FRESH_HINT));
    EXPECT_FALSE(shows(LIST_HINT));
    EXPECT_TRUE(st->shell().operator_lbl->text().isEmpty());
    EXPECT_FALSE(st->shell().admin_btn->isVisible());

    // The admin always gets the password screen.
    ASSERT_TRUE(click(ADMIN_BUTTON));
    EXPECT_TRUE(shows("admin"));
    EXPECT_TRUE(shows("Admin password"));
    EXPECT_EQ(stage_buttons(), (QStringList{"SIGN IN", "BACK"}));
    auto es = gui::entries(stage());
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0]->echoMode(), QLineEdit::Password);
}

TEST_F(StationTest, TheAdminSignsInWithTheFirstPasswordAndGetsTheAdminButton)
{
    start();
    sign_in(ADMIN_BUTTON, "guess");
    EXPECT_TRUE(shows("Wrong password  (Caps Lock on?)"));
    EXPECT_TRUE(gui::entries(stage())[0]->text().isEmpty());
    EXPECT_FALSE(session().operator_name());
    // The log gives the length of what was typed, 5 for "guess", and not the text itself.
    EXPECT_TRUE(log().contains("WARNING Sign-in refused for admin: wrong password (5 characters typed)"));

    // Return in the entry does what SIGN IN does (once the wait after a
    // wrong password is over).
    pass_time(60);
    type_and(SITE_ADMIN_PASSWORD);
    EXPECT_EQ(session().operator_name(), QString("admin"));
    EXPECT_EQ(st->shell().operator_lbl->text(), QString("👤  admin"));
    EXPECT_TRUE(st->shell().admin_btn->isVisible());
    EXPECT_TRUE(gui::button(st.get(), "ADMIN"));
    EXPECT_TRUE(log().contains("INFO Signed in: admin"));

    // After Log out the next operator sees no ADMIN button.
    db().add_operator("Bob");
    ASSERT_TRUE(click("Log out"));
    EXPECT_TRUE(log().contains("INFO Log out: admin"));
    EXPECT_TRUE(st->shell().operator_lbl->text().isEmpty());
    sign_in("Bob");
    EXPECT_EQ(session().operator_name(), QString("Bob"));
    EXPECT_FALSE(st->shell().admin_btn->isVisible());
    // The button object still exists, as the line above reads it; nullptr here means the lookup by
    // text passes over hidden buttons.
    EXPECT_EQ(gui::button(st.get(), "ADMIN"), nullptr);

    // No password ever reaches the log.
    EXPECT_FALSE(log().contains(SITE_ADMIN_PASSWORD));
    EXPECT_FALSE(log().contains("guess"));
}

// Goes through three stages in one station: new passwords that are refused, ways of leaving the
// screen, and a password that is saved. Each stage has to end on the new-password screen or signed
// out, because the next one starts from there.
TEST_F(StationTest, TheDeliveredAdminPasswordOpensOnlyTheScreenThatReplacesIt)
{
    cfg["first_admin_password"] = "mabrick";   // as delivered
    start();
    auto on_new_password_screen = [&] {
        return shows("Choose a new admin password") && stage_buttons() == QStringList({"SAVE", "BACK"});
    };
    // Session and header are both asked, since a half-finished sign-in could show in one and not
    // in the other.
    auto signed_out = [&] { return !session().operator_name() && !st->shell().admin_btn->isVisible(); };
    sign_in(ADMIN_BUTTON, "mabrick");
    ASSERT_TRUE(on_new_password_screen());
    EXPECT_TRUE(signed_out());
    const auto es = gui::entries(stage());
    ASSERT_EQ(es.size(), 2u);
    EXPECT_EQ(es[0]->echoMode(), QLineEdit::Password);
    EXPECT_EQ(es[1]->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(log().contains("WARNING Admin signed in with the delivered password: a new one is asked for first"));

    // Refused, it stays on the screen, signed out.
    struct Case {
        const char* first;
        const char* second;
        const char* said;
    };
    // Each pair fails for one reason only. "abc" matches itself and so gets past the comparison,
    // but has 3 characters where 4 are needed. "MABRICK" matches and is long enough, and is
    // refused because the delivered password counts as the same in capitals or with blanks around
    // it.
    const Case refused[] = {
        {"harbour-42", "harbour-43", "The two don't match"},
        {"abc", "abc", "The admin password needs at least 4 characters"},
        {"MABRICK", "MABRICK", "Choose a password other than the delivered one"},
        {" mabrick ", " mabrick ", "Choose a password other than the delivered one"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.first);
        // The entries are looked up afresh for each case, so no pointer from an earlier state of
        // the screen is used.
        auto e = gui::entries(stage());
        ASSERT_EQ(e.size(), 2u);
        gui::type(e[0], c.first);
        type_and(c.second, "SAVE", e[1]);
        EXPECT_TRUE(on_new_password_screen());
        EXPECT_TRUE(shows(c.said));
        EXPECT_TRUE(signed_out());
        // Emptied by hand so that the next pair starts from blank entries, whatever a refusal
        // leaves in them.
        e[0]->clear();
        e[1]->clear();
    }

    // Every other screen sends it back to sign-in; so does BACK, and the
    // delivered password again leads here only.
    for (const auto& open : std::vector<std::function<void()>>{
             [&] { st->show_home(); }, [&] { st->show_admin(); }, [&] { st->show_setup(); },
             [&] { st->show_export(); }, [&] { click("BACK"); }}) {
        ASSERT_TRUE(on_new_password_screen());
        open();
        gui::settle();
        EXPECT_TRUE(shows("WHO'S RUNNING THE LASER?"));
        EXPECT_TRUE(signed_out());
        // Brings the new-password screen back for the next way out, and after the last one for the
        // saving step below.
        sign_in(ADMIN_BUTTON, "mabrick");
    }

    // Saved: signed in, and only the new password opens it from now on.
    ASSERT_TRUE(on_new_password_screen());
    auto e = gui::entries(stage());
    ASSERT_EQ(e.size(), 2u);
    gui::type(e[0], "harbour-42");
    type_and("harbour-42", {}, e[1]);   // Return in the second entry saves
    EXPECT_EQ(session().operator_name(), QString("admin"));
    EXPECT_TRUE(st->shell().admin_btn->isVisible());
    EXPECT_TRUE(log().contains("INFO Admin password changed for admin"));
    ASSERT_TRUE(click("Log out"));
    // The delivered password is now just a wrong one: it gets the usual refusal and starts a wait,
    // which has to pass before the new password is tried.
    sign_in(ADMIN_BUTTON, "mabrick");
    EXPECT_TRUE(shows("Wrong password  (Caps Lock on?)"));
    pass_time(60);
    type_and("harbour-42", "SIGN IN");
    EXPECT_TRUE(ctx().is_admin());
    EXPECT_FALSE(shows("Choose a new admin password"));
    const QString text = log();
    // The search minds upper and lower case, so both spellings of the delivered password are
    // listed.
    for (const char* secret : {"harbour-42", "harbour-43", "mabrick", "MABRICK"})
        EXPECT_FALSE(text.contains(secret)) << secret;
}

TEST_F(StationTest, APasswordTheSiteChoseAndOperatorsPinsAskForNoNewPassword)
{
    struct Case {
        const char* first_admin_password;
        const char* login;
        const char* typed;
    };
    // The first two cases sign the admin in with a password the site set, as typed and in
    // capitals. In the third the PIN has the same text as the delivered admin password in the test
    // above, yet Anna must be signed in straight away: the rule belongs to the admin login, not to
    // the word.
    const Case cases[] = {
        {"site-chosen-9", "🔒  ADMIN", "site-chosen-9"},
        {"site-chosen-9", "🔒  ADMIN", "SITE-CHOSEN-9"},   // Caps Lock on
        {"site-chosen-9", "Anna", "mabrick"},              // an operator's PIN is not the admin password
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.login) + " " + c.typed);
        cfg["first_admin_password"] = c.first_admin_password;
        start();
        // Anna is added only if she is not there as an active login, so a pass that finds her from
        // an earlier one does not add her twice.
        if (!db().is_active("Anna")) db().add_operator("Anna", "mabrick");
        st->show_login();
        gui::settle();
        sign_in(c.login, c.typed);
        EXPECT_FALSE(shows("Choose a new admin password"));
        EXPECT_TRUE(session().operator_name().has_value());
        // The old station is destroyed and its pending events handled before the next pass starts
        // another one.
        st.reset();
        gui::settle();
    }
}

TEST_F(StationTest, PinsAreCheckedAsTypedOrWithCapsLockAndBlanksAroundAreIgnored)
{
    start();
    db().add_operator("Anna", "k7q2");
    st->show_login();
    gui::settle();
    EXPECT_TRUE(shows(LIST_HINT));

    struct Case {
        const char* typed;
        bool accepted;
        const char* message;
    };
    // "K7Q2" is accepted as "k7q2" typed with Caps Lock on, while "K7Q3" is wrong in either case.
    // An empty entry is refused like any other wrong PIN, even though nothing was typed.
    const Case cases[] = {
        {"k7q3", false, "Wrong PIN  (Caps Lock on?)"},
        {"K7Q3", false, "Wrong PIN  (Caps Lock on?)"},
        {"", false, "Wrong PIN  (Caps Lock on?)"},
        {"K7Q2", true, nullptr},
        {"  k7q2 ", true, nullptr},
        {"k7q2", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        pass_time(60);   // each try after the wait a wrong PIN brings
        st->show_login();
        gui::settle();
        sign_in("Anna", c.typed);
        if (c.accepted) {
            EXPECT_EQ(session().operator_name(), QString("Anna"));
            EXPECT_EQ(st->shell().operator_lbl->text(), QString("👤  Anna"));
            // Signs out again so that the next case starts with nobody signed in.
            ASSERT_TRUE(click("Log out"));
        } else {
            EXPECT_FALSE(session().operator_name());
            EXPECT_TRUE(shows(c.message));
            // The entry is emptied for the next try.
            EXPECT_TRUE(gui::entries(stage())[0]->text().isEmpty());
            // The count is taken after trimming, so the empty case is logged as 0 characters and
            // "k7q3" as 4.
            EXPECT_TRUE(log().contains(QString("Sign-in refused for Anna: wrong PIN (%1 characters typed)")
                                           .arg(QString(c.typed).trimmed().size())));
        }
    }
    // "k7q" begins every PIN typed here in small letters and "K7Q" every one in capitals, so these
    // two searches cover the right and the wrong ones alike.
    EXPECT_FALSE(log().contains("k7q"));
    EXPECT_FALSE(log().contains("K7Q"));
}

TEST_F(StationTest, AnOperatorWithoutAPinSignsInWithOneTap)
{
    start();
    db().add_operator("Bob");
    st->show_login();
    gui::settle();
    ASSERT_TRUE(click("Bob"));
    EXPECT_EQ(session().operator_name(), QString("Bob"));
    EXPECT_TRUE(gui::entries(stage()).empty());   // no PIN screen
    EXPECT_TRUE(shows("Load part(s) into the fixture"));
}

TEST_F(StationTest, APausedLoginIsNotListedAndIsRefusedOnThePinScreen)
{
    start();
    db().add_operator("Anna", "1234");
    db().add_operator("Carl");
    st->show_login();
    gui::settle();
    ASSERT_TRUE(click("Anna"));   // PIN screen up
    // Access is withdrawn after the grid has let Anna through, so the refusal has to come from a
    // check made at SIGN IN, not from the list alone.
    db().set_active("Anna", false);
    type_and("1234", "SIGN IN");
    EXPECT_FALSE(session().operator_name());
    EXPECT_TRUE(shows("No access — ask the admin"));
    EXPECT_EQ(gui::entries(stage())[0]->text(), QString("1234"));   // kept for another try
    EXPECT_TRUE(log().contains("Sign-in refused for Anna: no access"));
    // Not checked, so not a wrong PIN: no wait for when access comes back.
    type_and("", "SIGN IN");
    EXPECT_EQ(ctx().pin_throttle().failures("Anna"), 0);
    // The empty label shows that no wait is announced either, which goes with the failure count of
    // 0.
    EXPECT_EQ(stage()->findChild<QLabel*>("pin_wait")->text(), "");

    ASSERT_TRUE(click("BACK"));
    EXPECT_EQ(stage_buttons(), (QStringList{"Carl", ADMIN_BUTTON}));
}

TEST_F(StationTest, TheGridHasThreeColumnsFilledRowByRowWithTheAdminLast)
{
    start();
    // Added out of order and in mixed case: the grid must sort without regard to case. By plain
    // character codes "anna" and "dan" would come after "Gus".
    for (const char* n : {"Gus", "anna", "Bob", "Fay", "Cleo", "dan", "Eve"}) db().add_operator(n);
    st->show_login();
    gui::settle();
    const QStringList expected{"anna", "Bob", "Cleo", "dan", "Eve", "Fay", "Gus", ADMIN_BUTTON};
    ASSERT_EQ(stage_buttons(), expected);
    auto* grid = stage()->findChild<QGridLayout*>();
    ASSERT_TRUE(grid);
    std::map<int, int> per_row;
    for (int i = 0; i < expected.size(); ++i) {
        QAbstractButton* b = gui::button(stage(), expected[i]);
        ASSERT_TRUE(b);
        // The starting -1 matters if the button is not in this layout: indexOf() then gives -1,
        // getItemPosition() leaves the variables alone, and the row and column checks fail.
        int row = -1, col = -1, rs = 0, cs = 0;
        grid->getItemPosition(grid->indexOf(b), &row, &col, &rs, &cs);
        // Eight buttons numbered from 0: "dan" is number 3 and opens row 1, and the admin is
        // number 7, so 7 / 3 puts it in row 2 and 7 % 3 in column 1.
        EXPECT_EQ(row, i / 3) << expected[i].toStdString();
        EXPECT_EQ(col, i % 3) << expected[i].toStdString();
        ++per_row[row];
    }
    EXPECT_EQ(per_row, (std::map<int, int>{{0, 3}, {1, 3}, {2, 2}}));
}

TEST_F(StationTest, SigningInGoesToSetupWhenSavedProgramsWaitAndNoneIsChosen)
{
    start();
    db().add_operator("Bob");
    // The saved program file is what sends Bob to the choice of program; in the one-tap test
    // above, without such a file, he lands on the home screen.
    testing_support::write_file(path("programs/plate.lbrn2"), "<LightBurnProject/>");
    st->show_login();
    gui::settle();
    sign_in("Bob");
    EXPECT_TRUE(shows("WHICH PROGRAM ARE WE RUNNING?"));
    ASSERT_TRUE(click("Log out"));

    // With a program chosen, home.
    session().set_program(Program(path("programs/plate.lbrn2")));
    sign_in("Bob");
    EXPECT_TRUE(shows("Load part(s) into the fixture"));
}

TEST_F(StationTest, LogOutDropsTheSerialInHandAndReturnsToSignIn)
{
    start();
    db().add_operator("Bob");
    st->show_login();
    gui::settle();
    sign_in("Bob");
    // Reserving gives the cycle a serial and writes a row to the database. Log out must clear the
    // first and leave the second.
    ASSERT_TRUE(st->cycle().reserve());
    ASSERT_TRUE(click("Log out"));
    EXPECT_FALSE(st->cycle().serial());
    EXPECT_FALSE(session().operator_name());
    EXPECT_TRUE(shows("Sign in"));
    auto rows = db().recent();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, QString("RESERVED"));   // its row stays as it was
}

TEST_F(StationTest, EveryButtonOfTheSignInScreensIsFoundByItsVisibleText)
{
    start();
    db().add_operator("Anna", "1234");
    st->show_login();
    gui::settle();
    auto check_screen = [&](const char* screen) {
        SCOPED_TRACE(screen);
        for (QAbstractButton* b : st->findChildren<QAbstractButton*>()) {
            // isVisibleTo() asks whether the button would show if the station's window did, so
            // buttons of hidden parts are skipped.
            if (!b->isVisibleTo(st.get())) continue;
            QAbstractButton* found = gui::button(st.get(), b->text());
            // Two visible buttons with the same text would fail here, as the lookup can return
            // only one of them.
            EXPECT_EQ(found, b) << b->text().toStdString();
        }
    };
    check_screen("sign-in");
    ASSERT_TRUE(click("Anna"));
    check_screen("PIN");
    EXPECT_TRUE(gui::entry(stage(), "Enter your PIN"));
}

TEST_F(StationTest, APinTypedDuringTheWaitIsNeitherCountedNorJoinedToTheOneKept)
{
    start();
    db().add_operator("Anna", "k7q2");
    // A reference, so each failures() call below reads the station's own current count.
    PinThrottle& throttle = ctx().pin_throttle();
    st->show_login();
    gui::settle();
    ASSERT_TRUE(click("Anna"));
    type_and("0000", "SIGN IN");
    ASSERT_EQ(throttle.failures("Anna"), 1);

    // Within the wait: Return, then the PIN typed once more and SIGN IN.
    type_and("k7q2");
    type_and("k7q2", "SIGN IN");
    EXPECT_FALSE(session().operator_name());
    EXPECT_EQ(throttle.failures("Anna"), 1);
    EXPECT_EQ(gui::entries(stage())[0]->text(), "k7q2");

    // Once the wait is over the PIN kept is the one checked.
    pass_time(1);
    ASSERT_TRUE(click("SIGN IN"));
    EXPECT_EQ(session().operator_name(), QString("Anna"));
    // A successful sign-in sets the count back to 0, so the earlier wrong PIN does not weigh on
    // Anna's next sign-in.
    EXPECT_EQ(throttle.failures("Anna"), 0);
}
