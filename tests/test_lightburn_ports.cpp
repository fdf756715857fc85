// The link and the stand-in agree on LightBurn's own ports when neither is
// told otherwise. This binds 19840 and 19841, so it runs alone (RUN_SERIAL).

#include "lightburn/lightburn.h"
#include "support/standin.h"

#include <gtest/gtest.h>

TEST(LightBurnPorts, DefaultsAreLightBurnsOwn)
{
    EXPECT_EQ(CMD_PORT, 19840);
    EXPECT_EQ(REPLY_PORT, 19841);

    QProcess standin;
    standin.start(standin::exe(), {});
    ASSERT_TRUE(standin.waitForStarted());
    // Another program on this machine (a real LightBurn, a demo) may hold
    // the command port; that is not this test's to fix.
    if (!standin.waitForReadyRead(10'000) || !standin.readAllStandardOutput().contains("listening")) {
        standin.waitForFinished(2000);
        GTEST_SKIP() << "LightBurn's command port is in use: " << standin.readAllStandardError().constData();
    }

    LightBurn lb;
    EXPECT_EQ(lb.host(), "127.0.0.1");
    EXPECT_EQ(lb.timeout(), 3.0);
    EXPECT_EQ(lb.exe_path(), "");
    EXPECT_EQ(lb.problem(), "");
    EXPECT_TRUE(lb.ping());
    EXPECT_EQ(lb.send("LASER:Galvo 110"), "OK");
    standin.kill();
    standin.waitForFinished(5000);
}
