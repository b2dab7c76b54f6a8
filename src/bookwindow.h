#ifndef BOOKWINDOW_H
#define BOOKWINDOW_H

#include "bookfile.h"
#include "bookformat.h"

#include <QMainWindow>
#include <QStack>
#include <QString>
#include <QStringConverter>

QT_BEGIN_NAMESPACE
class QAction;
class QMenu;
class QSpinBox;
class QStatusBar;
class QTextEdit;
class QToolBar;
QT_END_NAMESPACE

// The reader's one window: it holds the book in memory, shows one entry at a
// time and offers the commands that read, edit and save it.
class BookWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit BookWindow(QWidget *parent = nullptr);
    ~BookWindow() override;

public slots:
    void showLongInfo();
    void showShortInfo();
    bool loadBook();
    void showEntry(int n);
    void followLink1();
    void followLink2();
    void followLink3();
    void followLink4();
    void goBack();
    void openBook();
    bool saveBook();
    void setEditMode(bool on);
    void entryTextChanged();
    void quitProgram();

private:
    void createActionsAndMenus();
    void createNavigationBar();
    QAction *entryBoxAction() const;
    bool isEntry(int n) const;
    void showInfoWindow(const QString &title, const QString &text, bool justifiedRightToLeft);
    bool readBook(BookFile::Stamp *stamp, BookFormat::DecodedFile *decoded);
    BookFormat::Book heldBook() const;
    bool askToOverwrite();

    QString fileName;
    QStringConverter::Encoding bookCodec = QStringConverter::System;
    QTextEdit *textView;
    QStatusBar *windowStatusBar;
    QToolBar *navigationBar;
    QAction *backAction;
    QAction *link1Action;
    QAction *link2Action;
    QAction *link3Action;
    QAction *link4Action;
    QSpinBox *entryBox;
    QMenu *bookMenu;
    QAction *openAction;
    QAction *saveAction;
    QAction *exitAction;
    QMenu *modeMenu;
    QAction *editModeAction;
    QMenu *infoMenu;
    QAction *firstInfoAction;
    QAction *secondInfoAction;
    int links[4] = {};
    int entryCount = 0;
    QString *entryTexts = nullptr;
    QString *entryLinks = nullptr;
    QStack<int> *history;

    // What loading keeps beside the book data, so that a save writes back
    // exactly what was read.
    QString bookText; // the decoded file: every entry string is a slice of it
    BookFormat::Span bookTail; // the text after the last entry, within bookText
    bool bookDecodedCleanly = true;
    BookFile::Stamp bookStamp; // the file as it was read or last written
    bool displayingEntry = false; // the view's text is being set to an entry's

    friend class BookWindowInspector;
};

#endif // BOOKWINDOW_H
