/*
 * Opens a BookWindow's private members to the tests through a wrapper that keeps only a reference,
 * so each call reads the window as it is at that moment. The pointers and references it returns
 * lead into the live window, and a test can change the window through them. The lists are
 * snapshots that stay as they were when another book is loaded.
 */
#ifndef INSPECTOR_H
#define INSPECTOR_H

#include "bookwindow.h"

#include <QAction>
#include <QList>
#include <QSpinBox>
#include <QToolBar>

// The window's private state, for tests only (a friend of BookWindow).
class BookWindowInspector
{
public:
    explicit BookWindowInspector(BookWindow &window)
        : w(window)
    { }

    // A writable reference, because Reader::load() sets the name here before it calls loadBook().
    QString &fileName() { return w.fileName; }
    QStringConverter::Encoding bookCodec() const { return w.bookCodec; }
    QTextEdit *textView() const { return w.textView; }
    QStatusBar *windowStatusBar() const { return w.windowStatusBar; }
    QToolBar *navigationBar() const { return w.navigationBar; }
    QAction *backAction() const { return w.backAction; }
    // Counts from 0, so k must be 0 to 3 and is not checked; visibleButtons() names the same
    // buttons "1" to "4".
    QAction *linkAction(int k) const
    {
        QAction *const actions[] = { w.link1Action, w.link2Action, w.link3Action, w.link4Action };
        return actions[k];
    }
    QSpinBox *entryBox() const { return w.entryBox; }
    QAction *entryBoxAction() const { return w.entryBoxAction(); }
    QMenu *bookMenu() const { return w.bookMenu; }
    QMenu *modeMenu() const { return w.modeMenu; }
    QMenu *infoMenu() const { return w.infoMenu; }
    QAction *openAction() const { return w.openAction; }
    QAction *saveAction() const { return w.saveAction; }
    QAction *exitAction() const { return w.exitAction; }
    QAction *editModeAction() const { return w.editModeAction; }
    QAction *firstInfoAction() const { return w.firstInfoAction; }
    QAction *secondInfoAction() const { return w.secondInfoAction; }
    QList<int> links() const { return { w.links[0], w.links[1], w.links[2], w.links[3] }; }
    int entryCount() const { return w.entryCount; }
    const QString *entryTexts() const { return w.entryTexts; }
    const QString *entryLinks() const { return w.entryLinks; }
    // Deep copies: the window's strings are slices of the book's text, which
    // goes with the next book.
    QList<QString> texts() const { return copies(w.entryTexts); }
    QList<QString> linkLines() const { return copies(w.entryLinks); }
    QStack<int> *historyStack() const { return w.history; }
    // Copies from the bottom of the stack up, so the last element is the entry that shownEntry()
    // returns.
    QList<int> history() const { return QList<int>(w.history->cbegin(), w.history->cend()); }
    // The entry shown, as the history records it.
    int shownEntry() const { return w.history->top(); }
    // The navigation buttons shown, by name ("back", "1".."4").
    QStringList visibleButtons() const
    {
        QStringList names;
        if (w.backAction->isVisible())
            names << QStringLiteral("back");
        for (int k = 0; k < 4; ++k) {
            if (linkAction(k)->isVisible())
                names << QString::number(k + 1);
        }
        return names;
    }

private:
    QList<QString> copies(const QString *strings) const
    {
        // A null array gives an empty list. The constructor taking a pointer and a size copies the
        // characters, where a plain QString copy would go on sharing the slice.
        QList<QString> result;
        for (int i = 0; strings && i < w.entryCount; ++i)
            result.append(QString(strings[i].constData(), strings[i].size()));
        return result;
    }

    // Not owned: the window must outlive the inspector, which Reader ensures by declaring the
    // window first.
    BookWindow &w;
};

#endif // INSPECTOR_H
