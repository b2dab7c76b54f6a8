#include "bookwindow.h"

#include <QTextEdit>

void BookWindow::showInfoWindow(const QString &title, const QString &text,
                                bool justifiedRightToLeft)
{
    auto *window = new QMainWindow(this);
    window->setWindowModality(Qt::ApplicationModal);
    window->setWindowTitle(title);
    window->resize(400, 200);

    auto *textEdit = new QTextEdit(text, this);
    textEdit->setReadOnly(true);
    if (justifiedRightToLeft) {
        textEdit->setAlignment(Qt::AlignJustify);
        textEdit->setLayoutDirection(Qt::RightToLeft);
    }
    textEdit->setFontPointSize(12);
    textEdit->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    textEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    window->setCentralWidget(textEdit);
    window->show();
}

void BookWindow::showShortInfo()
{
    showInfoWindow(tr("About Branching Book Reader"),
                   tr("<h3>Branching Book Reader</h3>") + tr("<p>A reader and editor for books")
                           + tr(" whose entries branch through numbered links.</p>")
                           + tr("<p>Open a book, follow its links, step back,")
                           + tr(" and rewrite its entries in the edit mode.</p>"),
                   true);
}

void BookWindow::showLongInfo()
{
    showInfoWindow(tr("Help"), tr("<p>Help is being written.</p>"), false);
}
