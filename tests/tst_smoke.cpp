/*
 * Opens a three-entry book through the file dialog, follows its second link and goes back,
 * checking the history after both steps.
 */
#include "inspector.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

class tst_Smoke : public QObject
{
    Q_OBJECT
private slots:
    void opensAndFollows();
};

void tst_Smoke::opensAndFollows()
{
    QTemporaryDir dir;
    TestSupport::useQtFileDialog(dir.path());
    const QString path = TestSupport::writeFile(
            dir.filePath("b.txt"),
            "Start\n####\n1,2\n####\nOne\n####\n\n####\nTwo\n####\n1\n####\n");
    BookWindow window;
    window.show();
    BookWindowInspector in(window);
    QVERIFY(TestSupport::openThroughDialog(in, path));
    QCOMPARE(in.entryCount(), 3);
    QCOMPARE(in.textView()->toPlainText(), QStringLiteral("Start\n"));
    QCOMPARE(in.visibleButtons(), QStringList({ "1", "2" }));
    in.linkAction(1)->trigger();
    // Entry 0 links to "1,2", so the action at index 1 leads to entry 2, which joins the end of
    // the history; going back takes it off again.
    QCOMPARE(in.history(), QList<int>({ -1, 0, 2 }));
    in.backAction()->trigger();
    QCOMPARE(in.history(), QList<int>({ -1, 0 }));
}

QTEST_MAIN(tst_Smoke)
#include "tst_smoke.moc"
