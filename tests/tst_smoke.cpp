/*
 * Takes one window through opening a three-entry book, following a link and going back, and checks
 * the history after the steps that move.
 */
#include "inspector.h"
#include "testsupport.h"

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
    TestSupport::ScratchFolder dir;
    TestSupport::useQtFileDialog(dir.path());
    TestSupport::Reader r;
    QVERIFY(r.openBytes("Start\n####\n1,2\n####\nOne\n####\n\n####\nTwo\n####\n1\n####\n"));
    QCOMPARE(r.in.entryCount(), 3);
    QCOMPARE(r.in.textView()->toPlainText(), QStringLiteral("Start\n"));
    QCOMPARE(r.in.visibleButtons(), QStringList({ "1", "2" }));
    // Link actions count from 0, so index 1 takes the second of the links "1,2" and leads to entry
    // 2.
    r.in.linkAction(1)->trigger();
    QCOMPARE(r.in.history(), QList<int>({ -1, 0, 2 }));
    r.in.backAction()->trigger();
    QCOMPARE(r.in.history(), QList<int>({ -1, 0 }));
}

QTEST_MAIN(tst_Smoke)
#include "tst_smoke.moc"
