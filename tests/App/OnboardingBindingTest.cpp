// The first-run guide follows "hasCompletedOnboarding": up while false, down once finished or closed, and up again
// when a reset stores false with the window open.
#include "Orvex/App/OnboardingBinding.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;

TEST(OnboardingBinding, FollowsTheStoredFlag)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    OnboardingBinding binding(defaults);
    QSignalSpy changed(&binding, &OnboardingBinding::isPresentedChanged);
    EXPECT_TRUE(binding.isPresented()) << "never written counts as not completed";

    binding.finish();
    EXPECT_FALSE(binding.isPresented());
    EXPECT_EQ(defaults.boolValue(OnboardingBinding::key), true);
    EXPECT_EQ(changed.size(), 1);

    // The settings' reset, while the window is open.
    defaults.setBool(OnboardingBinding::key, false);
    EXPECT_TRUE(binding.isPresented());
    EXPECT_EQ(changed.size(), 2);

    binding.dismissedFromOutside();
    EXPECT_FALSE(binding.isPresented());
    EXPECT_EQ(defaults.boolValue(OnboardingBinding::key), true);

    // Closing when already down changes nothing; a stored true from the start never shows it.
    binding.dismissedFromOutside();
    EXPECT_EQ(changed.size(), 3);
    OnboardingBinding later(defaults);
    EXPECT_FALSE(later.isPresented());
}
