// Test programs start a QApplication on the offscreen platform, with the app
// folder (STATION_HOME) in a temporary folder unless one is given.
//
// STATION_TEST_COMMA_LOCALE=1 marks a run under a comma-decimal locale: the
// program then refuses to run when the C library did not take that locale up
// (a missing locale would quietly test the "C" locale again).

#include <QApplication>
#include <QNetworkProxyFactory>
#include <QTemporaryDir>
#include <clocale>
#include <cstdio>
#include <string_view>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (qEnvironmentVariableIsEmpty("STATION_HOME"))
        qputenv("STATION_HOME", home.path().toUtf8());
    // The application sets the C library's locale from the environment, as
    // the station's own does.
    QApplication app(argc, argv);
    // The tests' sockets talk to 127.0.0.1 only: no asking the system for a
    // proxy (its lookup starts a thread of its own for every socket).
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    if (!qEnvironmentVariableIsEmpty("STATION_TEST_COMMA_LOCALE")) {
        const char* point = std::localeconv()->decimal_point;
        if (!point || std::string_view(point) != ",") {
            std::fprintf(stderr, "This run needs a comma-decimal locale, but the decimal point is '%s' (LC_ALL=%s, LOCPATH=%s)\n",
                         point ? point : "", qgetenv("LC_ALL").constData(), qgetenv("LOCPATH").constData());
            return 1;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
