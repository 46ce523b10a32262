/*
 * Tests GuiLocalizer and the translation tables it reads through kelo::Localization.
 * localizeWidgetTree runs on a window holding many kinds of text and must replace the texts that
 * are keys of the given table while leaving other texts alone. The German tables must cover every
 * English key with the same placeholders. The HTML documents must follow LANGUAGE and LC_ALL and
 * fall back to English.
 */
#include "gui/GuiLocalizer.h"

#include "keloCore/Localization.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <set>

namespace {

// Keys of the windows' own tables, which the code sets on widgets.
constexpr const char* kTable = "PreferencesLocalizable";
// Key texts start with a vertical bar here, as does the unknown |No such key below, unlike the
// plain texts that must stay as they are.
constexpr const char* kKey = "|Preferences_ModifyComments";
const QString kText = "Mark adjusted tracks in their comments";

TEST(GuiLocalizer, ReplacesKeysEverywhereInTheTreeAndLeavesOtherTexts) {
    QWidget window;
    window.setWindowTitle(kKey);
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(kKey, &window);
    auto* plain = new QLabel("Plain text", &window);
    auto* unknown = new QLabel("|No such key", &window);
    auto* button = new QPushButton("OK", &window);
    button->setToolTip(kKey);
    auto* buttonMenu = new QMenu(&window);
    QAction* inButtonMenu = buttonMenu->addAction(kKey);
    button->setMenu(buttonMenu);
    auto* combo = new QComboBox(&window);
    combo->addItems({kKey, "as it is"});
    auto* tabs = new QTabWidget(&window);
    tabs->addTab(new QWidget, kKey);
    auto* bar = new QMenuBar(&window);
    QMenu* menu = bar->addMenu(kKey);
    QMenu* submenu = menu->addMenu("Sub");
    // Two menu levels below the bar check that the walk reaches submenus, and status tips as well
    // as texts.
    QAction* deep = submenu->addAction(kKey);
    deep->setStatusTip(kKey);
    auto* table = new QTableView(&window);
    // Header labels live in the model, not in a widget, so the walk must reach the view's model.
    auto* model = new QStandardItemModel(0, 2, table);
    model->setHorizontalHeaderLabels({kKey, "Artist"});
    table->setModel(model);
    for (QWidget* w : std::initializer_list<QWidget*>{label, plain, unknown, button, combo, tabs, bar, table})
        layout->addWidget(w);

    GuiLocalizer::localizeWidgetTree(&window, kTable);

    EXPECT_EQ(window.windowTitle(), kText);
    EXPECT_EQ(label->text(), kText);
    EXPECT_EQ(plain->text(), "Plain text");
    EXPECT_EQ(unknown->text(), "|No such key");  // a missing key shows itself
    EXPECT_EQ(button->text(), "OK");
    EXPECT_EQ(button->toolTip(), kText);
    EXPECT_EQ(inButtonMenu->text(), kText);
    EXPECT_EQ(combo->itemText(0), kText);
    EXPECT_EQ(combo->itemText(1), "as it is");
    EXPECT_EQ(tabs->tabText(0), kText);
    EXPECT_EQ(menu->title(), kText);
    EXPECT_EQ(deep->text(), kText);
    EXPECT_EQ(deep->statusTip(), kText);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), kText);
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Artist");
    // Only the table named is used.
    EXPECT_EQ(GuiLocalizer::localizedIfKey(kKey, "LicenseLocalizable"), kKey);
}

// Placeholders (%1, %d, %@, %lld ...) in order: a translation that drops or
// swaps one shows wrong values or crashes a format.
QStringList placeholders(const QString& text) {
    // Matches positional placeholders such as %1, or printf-style ones with flags, width,
    // precision, an optional l, ll or h, and one conversion letter. For example, Track %1 of %lld
    // gives the list %1, %lld.
    static const QRegularExpression re(R"(%(\d+|[-+ #0-9.]*(l|ll|h)?[dusfgx@]))");
    QStringList out;
    for (auto it = re.globalMatch(text); it.hasNext();) out << it.next().captured(0);
    return out;
}

TEST(GuiLocalizer, GermanCoversEveryWindowText) {
    // The main window's tables join these once the window has its texts.
    std::vector<std::string> tables{"Localizable", "PreferencesLocalizable", "LicenseLocalizable",
                                    "QuickStartGuideLocalizable", "VersionCheckLocalizable", "Newsletter"};
    // The menu and window tables are checked only when English has keys in them.
    for (const char* t : {"MenuLocalizable", "WindowLocalizable"})
        if (!kelo::Localization::keys("en", t).empty()) tables.push_back(t);
    for (const std::string& table : tables) {
        const auto english = kelo::Localization::keys("en", table);
        ASSERT_FALSE(english.empty()) << table;
        const auto germanKeys = kelo::Localization::keys("de", table);
        // A set gives a quick membership test for each English key.
        const std::set<std::string> german(germanKeys.begin(), germanKeys.end());
        for (const std::string& key : english) {
            SCOPED_TRACE(table + ": " + key);
            // The ASSERT ends the test at the first key German lacks, which the trace above names.
            ASSERT_TRUE(german.count(key)) << "no German text";
            const QString en = GuiLocalizer::fromString(kelo::Localization::lookup("en", table, key));
            const QString de = GuiLocalizer::fromString(kelo::Localization::lookup("de", table, key));
            // A German text may be empty only where the English one is empty too.
            EXPECT_FALSE(de.isEmpty() && !en.isEmpty());
            // The lists are compared in order, so a swapped pair such as %1 and %2 fails as well
            // as a dropped one.
            EXPECT_EQ(placeholders(en), placeholders(de)) << de.toStdString();
        }
    }
}

TEST(GuiLocalizer, DocumentsFollowTheLanguage) {
    for (const char* name : {"LicenseAgreement", "QuickStartGuide"}) {
        SCOPED_TRACE(name);
        const QString english = GuiLocalizer::document(name);
        EXPECT_TRUE(english.contains("<h2>"));
        // The document is chosen from LANGUAGE and LC_ALL at each call, so changing the
        // environment between calls switches the language.
        qputenv("LANGUAGE", "de");
        qputenv("LC_ALL", "de_DE.UTF-8");
        const QString german = GuiLocalizer::document(name);
        qputenv("LANGUAGE", "fr");
        qputenv("LC_ALL", "fr_FR.UTF-8");
        const QString french = GuiLocalizer::document(name);  // none: English
        // Restores the English that GuiTestMain's main sets, so the next name and later tests
        // start in English.
        qputenv("LANGUAGE", "en");
        qputenv("LC_ALL", "en_US.UTF-8");
        EXPECT_TRUE(german.contains("<h2>"));
        EXPECT_NE(german, english);
        EXPECT_EQ(french, english);
    }
    EXPECT_EQ(GuiLocalizer::document("NoSuchDocument"), QString());
    // A name with a path part gives an empty string, the same as an unknown name.
    EXPECT_EQ(GuiLocalizer::document("../icons/sonello"), QString());
}

}  // namespace

#include "GuiTestMain.h"
