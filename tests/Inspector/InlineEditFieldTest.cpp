// The in-place field on a real widget tree (offscreen): every way an edit ends gives exactly one outcome.
#include "Orvex/Inspector/InlineEditField.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace orvex {
namespace {

// A window with another field to move the focus to, and the in-place field, focused as the owner shows it.
struct Harness {
    Harness()
    {
        auto* layout = new QVBoxLayout(window.get());
        other = new QLineEdit(window.get());
        layout->addWidget(other);
        field = new InlineEditField(
            QStringLiteral("舊路線"), [this](const QString& value) { bound = value; },
            [this] { log << QStringLiteral("commit:") + bound; }, [this] { log << QStringLiteral("cancel"); },
            window.get());
        layout->addWidget(field);
        window->show();
        window->activateWindow();
        ready = QTest::qWaitForWindowActive(window.get())
            && QTest::qWaitFor([&] { return field->hasFocus(); }, 2000);
    }

    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QLineEdit* other = nullptr;
    QPointer<InlineEditField> field;
    QString bound = QStringLiteral("舊路線");
    QStringList log;
    bool ready = false;
};

enum class Step { type, returnKey, enterKey, escape, focusAway, focusBack, popupFocusOut, windowFocusOut, hide };

void run(InlineEditField* field, QLineEdit* other, Step step)
{
    switch (step) {
    case Step::type:
        QTest::keyClicks(field, QStringLiteral("x"));
        break;
    case Step::returnKey:
        QTest::keyClick(field, Qt::Key_Return);
        break;
    case Step::enterKey:
        QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
        break;
    case Step::escape:
        QTest::keyClick(field, Qt::Key_Escape);
        break;
    case Step::focusAway:
        other->setFocus(Qt::MouseFocusReason);
        break;
    case Step::focusBack:
        field->setFocus(Qt::MouseFocusReason);
        break;
    case Step::popupFocusOut: {
        QFocusEvent out(QEvent::FocusOut, Qt::PopupFocusReason);
        QApplication::sendEvent(field, &out);
        break;
    }
    case Step::windowFocusOut: {
        QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(field, &out);
        break;
    }
    case Step::hide:
        field->hide();
        break;
    }
}

TEST(InlineEditFieldTest, EachEndOfAnEditCallsExactlyOneCallback)
{
    using S = Step;
    struct Case {
        const char* what;
        QList<Step> steps;
        QStringList expected;
    } cases[] = {
        {"Return unchanged still commits", {S::returnKey}, {"commit:舊路線"}},
        {"keypad Enter commits what was typed over the selected name", {S::type, S::enterKey}, {"commit:x"}},
        {"Return then the owner takes the field away", {S::type, S::returnKey, S::hide}, {"commit:x"}},
        {"Escape then the owner takes the field away", {S::type, S::escape, S::hide}, {"cancel"}},
        {"a click elsewhere cancels", {S::type, S::focusAway}, {"cancel"}},
        {"Return, focus leaves, then the field is re-armed",
         {S::returnKey, S::focusAway, S::focusBack, S::focusAway},
         {"commit:舊路線", "cancel"}},
        {"Escape then focus leaves gives only cancel", {S::escape, S::focusAway}, {"cancel"}},
        {"its context menu or another application does not end the edit",
         {S::popupFocusOut, S::windowFocusOut, S::type, S::returnKey},
         {"commit:x"}},
        {"hidden while editing cancels", {S::hide}, {"cancel"}},
    };
    for (const Case& c : cases) {
        Harness h;
        ASSERT_TRUE(h.ready) << "the field takes the focus when shown";
        for (Step step : c.steps)
            run(h.field, h.other, step);
        EXPECT_EQ(h.log, c.expected) << c.what;
    }
}

TEST(InlineEditFieldTest, TypingReachesTheOwnerAtOnceAndEscapeKeepsIt)
{
    Harness h;
    ASSERT_TRUE(h.ready);
    auto& field = h.field;
    auto& bound = h.bound;
    auto& log = h.log;
    EXPECT_EQ(field->selectedText(), QStringLiteral("舊路線")) << "the whole text is selected when shown";
    QTest::keyClicks(field, QStringLiteral("A"));
    EXPECT_EQ(bound, QStringLiteral("A")) << "typing replaced the selected name";
    QTest::keyClicks(field, QStringLiteral("B"));
    EXPECT_EQ(bound, QStringLiteral("AB"));
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(log, QStringList{QStringLiteral("cancel")});
    EXPECT_EQ(bound, QStringLiteral("AB")) << "bringing back the old name is the owner's business";
}

TEST(InlineEditFieldTest, OutsideChangesAreTakenOnlyWhenTheyDiffer)
{
    Harness h;
    ASSERT_TRUE(h.ready);
    auto& field = h.field;
    auto& bound = h.bound;
    field->setSelection(1, 1);
    field->updateText(QStringLiteral("舊路線"));
    EXPECT_EQ(field->selectedText(), QStringLiteral("路")) << "an equal value leaves the selection alone";
    field->updateText(QStringLiteral("外部"));
    EXPECT_EQ(field->text(), QStringLiteral("外部"));
    EXPECT_EQ(bound, QStringLiteral("舊路線")) << "an outside change is not echoed back";
}

TEST(InlineEditFieldFocusTest, AsksForTheFocusOnceWhenFirstShownAndNotIfHiddenFirst)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QLineEdit(&window);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    auto* field = new InlineEditField(QStringLiteral("名稱"), {}, {}, {});
    EXPECT_TRUE(field->needsFocus());
    layout->addWidget(field);
    field->show();
    EXPECT_FALSE(field->needsFocus());
    EXPECT_FALSE(field->hasFocus()) << "the request runs after the current pass";
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 2000));
    EXPECT_EQ(field->selectedText(), QStringLiteral("名稱"));

    other->setFocus();
    field->hide();
    field->show();
    QTest::qWait(50);
    EXPECT_TRUE(other->hasFocus()) << "a field asks for the focus at most once";

    auto* hiddenSoon = new InlineEditField(QStringLiteral("x"), {}, {}, {});
    layout->addWidget(hiddenSoon);
    hiddenSoon->show();
    hiddenSoon->hide();
    QTest::qWait(50);
    EXPECT_TRUE(other->hasFocus()) << "a field hidden before its request runs takes nothing";

    auto* deletedSoon = new InlineEditField(QStringLiteral("y"), {}, {}, {});
    layout->addWidget(deletedSoon);
    deletedSoon->show();
    delete deletedSoon;
    QTest::qWait(50);
    EXPECT_TRUE(other->hasFocus());
}

} // namespace
} // namespace orvex
