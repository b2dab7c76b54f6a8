/*
 * Shows the program's two information texts, a short description and a longer help, each in a
 * modal window of its own. Both public slots work alike: they translate a title and a list of
 * markup parts, join the parts into one string and pass it to the shared helper, which builds the
 * window and shows it. Nothing here reads or changes the book, so either slot can run before one
 * is loaded. Control returns to the caller while the window is still open.
 */
#include "bookwindow.h"

#include <QStringList>
#include <QTextEdit>

// The texts are translated in parts, a paragraph, list item or line of markup
// each, so that a translator meets one small unit at a time; a braced list
// translates its parts in the order they read.

void BookWindow::showInfoWindow(const QString &title, const QString &text,
                                bool justifiedRightToLeft)
{
    // Each call makes a new window. As a child of the main window it is deleted with it at the
    // latest, so no pointer to it is kept.
    auto *window = new QMainWindow(this);
    // Modality must be set before the window is shown, since a change to a visible window waits
    // for the next show. It blocks input to the program's other windows but does not make this
    // method wait.
    window->setWindowModality(Qt::ApplicationModal);
    window->setWindowTitle(title);
    window->resize(400, 200);

    // This constructor reads the string as HTML, so a literal ampersand or angle bracket in the
    // texts has to be written as an entity. The main window is the parent only until
    // setCentralWidget below hands the view over to the new window.
    auto *textEdit = new QTextEdit(text, this);
    textEdit->setReadOnly(true);
    // Laid out like the main window's own text view.
    if (justifiedRightToLeft) {
        textEdit->setAlignment(Qt::AlignJustify);
        // This mirrors the widget itself, so the vertical scroll bar moves to the left edge.
        textEdit->setLayoutDirection(Qt::RightToLeft);
    }
    textEdit->setFontPointSize(12);
    // With Ignored the layout disregards the view's size hints, its minimum one included, so the
    // user can shrink the window further than the view would otherwise let it go.
    textEdit->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // Paragraphs wrap at the view's width and need no sideways scrolling. Lines inside a pre
    // element do not wrap, so keep those of the help's example short: no bar would bring a cut-off
    // end into view.
    textEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    window->setCentralWidget(textEdit);
    // Closing only hides the window; it stays with the main window.
    window->show();
}

// The parts are translated anew on every call, so a translator installed while the program runs
// takes effect the next time the window is opened.
void BookWindow::showShortInfo()
{
    const QString title = tr("About Branching Book Reader");
    // Each part's English source is also the key to its translation: after a change of wording,
    // that part appears in English until its translation is updated.
    const QString text = QStringList {
        tr("<h3>Branching Book Reader</h3>"),
        tr("<p>A reader and editor for branching books: stories told in numbered entries,"
           " each with up to four links to the entries that may follow it.</p>"),
        tr("<p>Open a book, follow its links and step back through the entries you have read;"
           " in the edit mode, rewrite an entry and save the book back to its file.</p>"),
        tr("<p>Books in right-to-left scripts, such as Persian or Arabic, read as naturally"
           " as books in Latin letters.</p>"),
        tr("<p>For the keys and the book file format, see <b>Information &gt; Help</b>"
           " (<kbd>F1</kbd>).</p>"),
    }.join(QString());
    showInfoWindow(title, text, true);
}

void BookWindow::showLongInfo()
{
    const QString title = tr("Branching Book Reader Help");
    // The parts are joined with nothing between them, so a tag may open in one and close in a
    // later one, as the lists and the pre block do; keep such pairs and their order intact. Inside
    // pre, line ends count: the first example entry must end in a line feed, or its last marker
    // and "The left road" would share a line. The example has six marker lines, two for each of
    // its three entries, and entry 1's empty link line is the lone line feed between its two. The
    // Persian and Arabic-Indic digits need UTF-8 literals, because tr decodes its source as UTF-8.
    const QString text = QStringList {
        tr("<h2>Reading and Writing Branching Books</h2>"),
        tr("<p>A branching book tells its story in numbered entries. Each entry is a passage of"
           " text with up to four links to the entries that may follow it, and you choose which"
           " link to take.</p>"),

        tr("<h3>Opening a book</h3>"),
        tr("<p>Choose <b>Book &gt; Open</b> (<kbd>Ctrl+O</kbd>) and pick the book's file. The"
           " book opens at its start, entry 0. Opening another book replaces the one in the"
           " window without asking, also when it holds changes that have not been saved.</p>"),

        tr("<h3>Reading and following links</h3>"),
        tr("<p>The window shows one entry at a time. The tool bar offers a button for each way"
           " on:</p>"),
        tr("<ul>"),
        tr("<li><b>Link 1</b> to <b>Link 4</b>, or the keys <kbd>1</kbd> to <kbd>4</kbd>, follow"
           " the first to the fourth link of the entry. Only the links that the entry has get a"
           " button.</li>"),
        tr("<li><b>Back</b>, or <kbd>Backspace</kbd>, shows again the entry you read before this"
           " one, and so on, step by step back to the start.</li>"),
        tr("</ul>"),
        tr("<p>An entry without link buttons is an end of the story: go back from there, or"
           " open the book again to start over.</p>"),

        tr("<h3>Editing</h3>"),
        tr("<p>Once a book is open, <b>Mode &gt; Edit Mode</b> (<kbd>Ctrl+E</kbd>) switches the"
           " edit mode on, and the same command switches it off again. While it is on:</p>"),
        tr("<ul>"),
        tr("<li>you can change the text of the shown entry, and every change is kept in memory"
           " at once;</li>"),
        tr("<li>the entry box at the start of the tool bar shows the entry's number: type"
           " another number into it, or step to one with its arrows, to go to that entry;</li>"),
        tr("<li>while the text has the keyboard focus, the keys <kbd>1</kbd> to <kbd>4</kbd> and"
           " <kbd>Backspace</kbd> type and delete in it, so use the buttons to follow links and"
           " to go back.</li>"),
        tr("</ul>"),
        tr("<p>Only the texts of entries can be changed, not their links. Switching the edit mode"
           " off keeps your changes in memory; only saving writes them to the file.</p>"),

        tr("<h3>Saving</h3>"),
        tr("<p><b>Book &gt; Save</b> (<kbd>Ctrl+S</kbd>) writes the whole book, with all your"
           " changes, back over its file.</p>"),
        tr("<p>Saving is offered as soon as you change the shown text, and when you switch the"
           " edit mode off. Going to another entry withdraws the offer until your next change,"
           " but the changes made so far stay in memory and are saved with the book.</p>"),
        tr("<p>If the book cannot be saved, because its file has been moved or deleted, is"
           " read-only or the disk is full, a message says so and the file keeps what it held"
           " before. Your changes stay in memory, and saving stays on offer, so you can put"
           " things right and save again.</p>"),
        tr("<p>If a line of an entry's text is <code>####</code>, or <code>####</code> stands"
           " within lines more than once in the whole book, the book is not saved, as it would"
           " read back differently; the message names that entry. If the file has changed on"
           " disk since it was opened or saved, you are asked before it is overwritten.</p>"),

        tr("<h3>Exiting</h3>"),
        tr("<p><b>Book &gt; Exit</b> (<kbd>Ctrl+Q</kbd>) ends the program at once, without"
           " asking: changes that have not been saved are lost. Closing the window does not ask"
           " either.</p>"),

        tr("<h3>The book file</h3>"),
        tr("<p>A book is a plain text file, read in the system's encoding unless it begins with"
           " a byte-order mark or its bytes are UTF-8, and saved in the system's encoding with"
           " one (in UTF-8 for a book read as UTF-8). Its entries follow"
           " one another with nothing between them and are numbered from 0 in the order of the"
           " file. Each entry is:</p>"),
        tr("<ol>"),
        tr("<li>its text, as many lines as it needs;</li>"),
        tr("<li>a line that holds only <code>####</code>;</li>"),
        tr("<li>its link line: up to four entry numbers, separated by <code>,</code> (a"
           " comma);</li>"),
        tr("<li>another line that holds only <code>####</code>.</li>"),
        tr("</ol>"),
        tr("<p>A link of 0, or an empty place in the link line, is no link, and an empty link"
           " line makes an entry without links. Entry 0, the first in the file, is where the"
           " book starts, so no link leads back to it. Besides 0 to 9, link numbers may be"
           " written in Persian (۰ to ۹) or Arabic-Indic (٠ to ٩) digits.</p>"),
        tr("<p>A book whose first entry begins with one of the letters A to Z, in either case,"
           " is shown left to right; any other book is shown right to left.</p>"),
        tr("<p>This book of three entries starts at a crossroads. Entry 0 links to entries 1"
           " and 2, entry 2 links to entry 1, and entry 1, which has no links, ends the"
           " story:</p>"),
        tr("<pre>"),
        tr("You wake at a crossroads.\n"
           "Will you take the left road or the right?\n"
           "####\n"
           "1,2\n"
           "####\n"),
        tr("The left road ends at Smith &amp; Sons' ferry.\n"
           "The end.\n"
           "####\n"
           "\n"
           "####\n"),
        tr("The right road bends back to the river.\n"
           "####\n"
           "1\n"
           "####"),
        tr("</pre>"),
    }.join(QString());
    // False leaves the view's alignment and layout direction untouched.
    showInfoWindow(title, text, false);
}
