// The focus frame of the user panel in the other windows: the port setup
// dialog, the value edit dialog, the trend window and the traffic monitor
// show a frame of the focus colour round the widget with the focus, and it
// follows Tab.

#include "forms_fixture.h"
#include "kvr/app/forms/focusring.h"
#include "kvr/app/forms/grid.h"
#include "kvr/app/forms/trend.h"
#include "linedrvmonitor.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace kvr::app;
using kvr::test::FormsTest;

namespace {

class FocusRingTest : public FormsTest {
  protected:
    void SetUp() override {
        FormsTest::SetUp();
        installFocusRings();
    }

    // The window shown and active, the focus moved on by Tab: the ring of
    // the window goes round the widget that has the focus, drawn in the
    // focus colour.
    void expectRingFollowsTab(QWidget& window) {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        for (int step = 0; step < 3; ++step) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window,
                            Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            ASSERT_EQ(focus->window(), &window);
            FocusRing* ring = FocusRing::of(&window);
            ASSERT_NE(ring, nullptr);
            EXPECT_TRUE(ring->isVisible());
            EXPECT_EQ(ring->target(), focus);
            const int w = FocusFrameWidth;
            const QRect around =
                QRect(focus->mapTo(&window, QPoint(0, 0)), focus->size()).adjusted(-w, -w, w, w);
            EXPECT_EQ(ring->geometry(), around) << step;
            const QImage shot = window.grab().toImage();
            const QPoint corner = around.topLeft() + QPoint(w / 2, around.height() / 2);
            ASSERT_TRUE(shot.rect().contains(corner)) << step;
            EXPECT_EQ(shot.pixelColor(corner), FocusColour) << step;
        }
    }
};

TEST_F(FocusRingTest, ThePortSetupDialogShowsTheFocus) {
    expectRingFollowsTab(*setup);
}

TEST_F(FocusRingTest, TheValueEditDialogShowsTheFocus) {
    expectRingFollowsTab(*editPar);
}

TEST_F(FocusRingTest, TheTrendWindowShowsTheFocus) {
    panel->show();
    QTest::keyClick(&panel->grid(1), Qt::Key_F5);
    ASSERT_NE(panel->trendForm(), nullptr);
    expectRingFollowsTab(*panel->trendForm());
    panel->trendForm()->close();
}

TEST_F(FocusRingTest, TheTrafficMonitorShowsTheFocus) {
    const QWidgetList before = QApplication::topLevelWidgets();
    ASSERT_EQ(_ComShowMonitor(), 1);
    QWidget* monitor = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !before.contains(w)) monitor = w;
    ASSERT_NE(monitor, nullptr);
    expectRingFollowsTab(*monitor);
    monitor->close();
}

TEST_F(FocusRingTest, TheUserPanelDrawsItsOwn) {
    panel->show();
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    QTest::keyClick(&panel->grid(1), Qt::Key_Tab);
    EXPECT_EQ(FocusRing::of(panel.get()), nullptr);
}

} // namespace
