/*
 * Translates interface texts that are written as keys, marked by a leading '|', through the
 * localization tables. localizeWidgetTree walks the root and all its descendants; for each widget
 * it translates the text properties its type has, then its menus and actions, recursing between
 * menus and actions. The done set visits each menu and action once even when several widgets share
 * it. Texts without a leading '|' are never touched. document() loads an HTML resource in the
 * first language that has one.
 */
#include "gui/GuiLocalizer.h"

#include "keloCore/Localization.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>

QString GuiLocalizer::fromString(const kelo::String& text) {
    // A null string gives a null QString.
    if (text.isNull()) return QString();
    return QString::fromStdString(text.stdString());
}

QString GuiLocalizer::text(const char* key, const char* table) {
    return fromString(kelo::String::localized(key, table));
}

QString GuiLocalizer::localizedIfKey(const QString& text, const char* table) {
    // Text without the marker is returned unchanged; the key passed on includes the '|' itself, as
    // UTF-8.
    if (!text.startsWith(QLatin1Char('|'))) return text;
    const QByteArray key = text.toUtf8();
    return GuiLocalizer::text(key.constData(), table);
}

namespace {

template <typename Get, typename Set>
void localizeProperty(const char* table, Get get, Set set) {
    // Only marked texts are set, so the setters of untouched properties are never called.
    const QString before = get();
    if (!before.startsWith(QLatin1Char('|'))) return;
    set(GuiLocalizer::localizedIfKey(before, table));
}

// Declared ahead because menus and actions call each other.
void localizeAction(QAction* action, const char* table, QSet<QObject*>& done);

void localizeMenu(QMenu* menu, const char* table, QSet<QObject*>& done) {
    // Guards against cycles and repeats, such as one menu reached through both an action and a
    // button.
    if (!menu || done.contains(menu)) return;
    done.insert(menu);
    localizeProperty(table, [&] { return menu->title(); }, [&](const QString& t) { menu->setTitle(t); });
    for (QAction* action : menu->actions()) localizeAction(action, table, done);
}

void localizeAction(QAction* action, const char* table, QSet<QObject*>& done) {
    if (!action || done.contains(action)) return;
    done.insert(action);
    localizeProperty(table, [&] { return action->text(); }, [&](const QString& t) { action->setText(t); });
    localizeProperty(table, [&] { return action->iconText(); }, [&](const QString& t) { action->setIconText(t); });
    localizeProperty(table, [&] { return action->toolTip(); }, [&](const QString& t) { action->setToolTip(t); });
    localizeProperty(table, [&] { return action->statusTip(); }, [&](const QString& t) { action->setStatusTip(t); });
    localizeMenu(action->menu(), table, done);
}

void localizeHeaders(QAbstractItemModel* model, const char* table) {
    if (!model) return;
    for (Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
        // Horizontal headers count columns, vertical ones rows; whether the model takes the new
        // header is left to the model.
        const int count = orientation == Qt::Horizontal ? model->columnCount() : model->rowCount();
        for (int i = 0; i < count; ++i) {
            const QString before = model->headerData(i, orientation, Qt::DisplayRole).toString();
            if (before.startsWith(QLatin1Char('|')))
                model->setHeaderData(i, orientation, GuiLocalizer::localizedIfKey(before, table), Qt::DisplayRole);
        }
    }
}

// Widgets are not recorded in done; the tree walk visits each one once.
void localizeWidget(QWidget* w, const char* table, QSet<QObject*>& done) {
    localizeProperty(table, [&] { return w->windowTitle(); }, [&](const QString& t) { w->setWindowTitle(t); });
    localizeProperty(table, [&] { return w->toolTip(); }, [&](const QString& t) { w->setToolTip(t); });
    localizeProperty(table, [&] { return w->statusTip(); }, [&](const QString& t) { w->setStatusTip(t); });
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        localizeProperty(table, [&] { return b->text(); }, [&](const QString& t) { b->setText(t); });
    if (auto* l = qobject_cast<QLabel*>(w))
        localizeProperty(table, [&] { return l->text(); }, [&](const QString& t) { l->setText(t); });
    if (auto* g = qobject_cast<QGroupBox*>(w))
        localizeProperty(table, [&] { return g->title(); }, [&](const QString& t) { g->setTitle(t); });
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        localizeProperty(table, [&] { return e->placeholderText(); }, [&](const QString& t) { e->setPlaceholderText(t); });
        // A line edit's own text is translated too, but only when it starts with '|'.
        localizeProperty(table, [&] { return e->text(); }, [&](const QString& t) { e->setText(t); });
    }
    if (auto* c = qobject_cast<QComboBox*>(w))
        for (int i = 0; i < c->count(); ++i)
            localizeProperty(table, [&] { return c->itemText(i); }, [&](const QString& t) { c->setItemText(i, t); });
    if (auto* tabs = qobject_cast<QTabWidget*>(w))
        for (int i = 0; i < tabs->count(); ++i) {
            localizeProperty(table, [&] { return tabs->tabText(i); }, [&](const QString& t) { tabs->setTabText(i, t); });
            localizeProperty(table, [&] { return tabs->tabToolTip(i); }, [&](const QString& t) { tabs->setTabToolTip(i, t); });
        }
    if (auto* view = qobject_cast<QAbstractItemView*>(w)) localizeHeaders(view->model(), table);
    if (auto* menu = qobject_cast<QMenu*>(w)) localizeMenu(menu, table, done);
    // Push buttons and tool buttons may carry a menu of their own.
    if (auto* p = qobject_cast<QPushButton*>(w)) localizeMenu(p->menu(), table, done);
    if (auto* t = qobject_cast<QToolButton*>(w)) localizeMenu(t->menu(), table, done);
    // Actions added to a widget need not be its children, so they are walked here as well.
    for (QAction* action : w->actions()) localizeAction(action, table, done);
}

}  // namespace

void GuiLocalizer::localizeWidgetTree(QObject* root, const char* table) {
    if (!root) return;
    QSet<QObject*> done;
    QList<QObject*> objects{root};
    // findChildren searches all descendants; the root comes first in the list.
    objects += root->findChildren<QObject*>();
    for (QObject* object : objects) {
        // Menus are widgets and go through localizeWidget; objects that are neither widget nor
        // action are skipped.
        if (auto* w = qobject_cast<QWidget*>(object)) {
            localizeWidget(w, table, done);
        } else if (auto* action = qobject_cast<QAction*>(object)) {
            localizeAction(action, table, done);
        }
    }
}

QString GuiLocalizer::document(const QString& name) {
    // Languages are tried in order and the first existing file wins: with {"de", "en"},
    // ":/documents/de/<name>.html" is tried before the English one; if none exists the result is
    // empty.
    for (const std::string& language : kelo::Localization::lookupLanguages()) {
        QFile file(QStringLiteral(":/documents/%1/%2.html").arg(QString::fromStdString(language), name));
        if (file.open(QIODevice::ReadOnly)) return QString::fromUtf8(file.readAll());
    }
    return QString();
}
