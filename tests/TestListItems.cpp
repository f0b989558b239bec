#include "EntryNotation.h"
#include "Exception.h"
#include "ListItems.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using namespace EntryNotation;

namespace {

QStringList Captions(const TListItems& list)
{
    QStringList captions;
    for (qsizetype i = 0; i < list.Count(); ++i)
        captions.append(Show(list.Item(i).Caption()));
    return captions;
}

// A list filled one row at a time, each row with the caption set right after it was appended, as the vault reads.
void Append(TListItems& list, const QList<QByteArray>& captions)
{
    for (const QByteArray& caption : captions) {
        TListItem& row = list.Add();
        row.SetCaption(caption);
        row.AddSubItem(caption.toLower());
        row.AddSubItem("pw");
    }
}

} // namespace

class TestListItems : public QObject {
    Q_OBJECT

private slots:
    void sortsWhenACaptionChanges_data();
    void sortsWhenACaptionChanges();
    void sameCaptionDoesNotSort();
    void deferredSortGivesTheSameOrder();
    void rowsFollowTheirItemThroughASort();
    void modelIsConsistent();
    void passwordsAreMasked();
    void indexOutOfRange();
};

void TestListItems::sortsWhenACaptionChanges_data()
{
    QTest::addColumn<QList<QByteArray>>("captions");
    QTest::addColumn<QStringList>("order");

    QTest::newRow("appended out of order") << QList<QByteArray>{"b", "a", "C"} << QStringList{"a", "b", "C"};
    QTest::newRow("case after letter") << QList<QByteArray>{"B", "a", "b", "A"} << QStringList{"a", "A", "b", "B"};
    // A new row with an empty caption changes nothing and stays where it was appended, until the next sort.
    QTest::newRow("empty caption stays at the end") << QList<QByteArray>{"b", "a", ""} << QStringList{"a", "b", ""};
    QTest::newRow("empty caption moves up at the next sort")
        << QList<QByteArray>{"b", "", "a"} << QStringList{"", "a", "b"};
    QTest::newRow("equal captions keep their order") << QList<QByteArray>{"x", "x", "a"} << QStringList{"a", "x", "x"};
}

void TestListItems::sortsWhenACaptionChanges()
{
    QFETCH(QList<QByteArray>, captions);
    QFETCH(QStringList, order);
    TListItems list;
    Append(list, captions);
    QCOMPARE(Captions(list), order);
}

void TestListItems::sameCaptionDoesNotSort()
{
    TListItems list;
    Append(list, {"b", "c"});
    TListItem& row = list.Add();
    row.SetCaption("a");
    QCOMPARE(Captions(list), QStringList({"a", "b", "c"}));

    TListItem& fresh = list.Add(); // caption empty, at the end
    QSignalSpy layout(&list, &QAbstractItemModel::layoutChanged);
    fresh.SetCaption(QByteArray());
    QCOMPARE(list.IndexOf(fresh), 3);
    row.SetCaption("a");
    QCOMPARE(layout.count(), 0);
}

// Filling the list inside BeginUpdate/EndUpdate must end in the order that sorting at every caption change gives,
// including the rows appended after the last change.
void TestListItems::deferredSortGivesTheSameOrder()
{
    auto* random = QRandomGenerator::global();
    for (int round = 0; round < 200; ++round) {
        QList<QByteArray> captions;
        const int rows = random->bounded(1, 12);
        for (int i = 0; i < rows; ++i) {
            static const QByteArray pool[] = {"", "", "a", "A", "b", "\xe4", "x", "x"};
            captions.append(pool[random->bounded(8)]);
        }
        // As the reader does: the row appended last goes when its caption stayed empty.
        const bool dropLast = captions.last().isEmpty() && random->bounded(2) == 0;

        TListItems immediate;
        Append(immediate, captions);
        if (dropLast)
            immediate.Delete(immediate.Count() - 1);

        TListItems deferred;
        deferred.BeginUpdate();
        Append(deferred, captions);
        if (dropLast)
            deferred.Delete(deferred.Count() - 1);
        deferred.EndUpdate();

        QCOMPARE(Rows(deferred), Rows(immediate));
    }
}

void TestListItems::rowsFollowTheirItemThroughASort()
{
    TListItems list;
    Append(list, {"a1", "b"});
    TListItem& b = list.Item(1);
    QPersistentModelIndex selected = list.index(1, 0);

    b.SetCaption("a");

    QCOMPARE(Captions(list), QStringList({"a", "a1"}));
    QCOMPARE(selected.row(), 0);
    QCOMPARE(&list.Item(selected.row()), &b);
}

void TestListItems::modelIsConsistent()
{
    TListItems list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    Append(list, {"m", "c", "x"});
    list.Item(0).SetCaption("z");
    list.Item(1).SetSubItem(0, "user");
    list.Delete(1);
    list.BeginUpdate();
    Append(list, {"q", "b"});
    list.EndUpdate();
    list.Clear();
    QCOMPARE(list.rowCount(), 0);
}

void TestListItems::passwordsAreMasked()
{
    TListItems list;
    Append(list, {"K\xe4se"});
    list.Item(0).SetSubItem(1, "hunter2");
    QCOMPARE(list.data(list.index(0, TListItems::AccountColumn)).toString(), QStringLiteral("Käse"));
    QCOMPARE(list.data(list.index(0, TListItems::UsernameColumn)).toString(), QStringLiteral("käse"));
    const QString shown = list.data(list.index(0, TListItems::PasswordColumn)).toString();
    QCOMPARE(shown, TListItems::PasswordMask);
    list.Item(0).SetSubItem(1, QByteArray(40, 'x'));
    QCOMPARE(list.data(list.index(0, TListItems::PasswordColumn)).toString(), shown);
    QCOMPARE(list.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Password"));
}

void TestListItems::indexOutOfRange()
{
    TListItems list;
    Append(list, {"a"});
    QVERIFY_THROWS_EXCEPTION(Exception, list.Item(1));
    QVERIFY_THROWS_EXCEPTION(Exception, list.Item(0).SubItem(2));
    QVERIFY_THROWS_EXCEPTION(Exception, list.Delete(-1));
}

QTEST_GUILESS_MAIN(TestListItems)
#include "TestListItems.moc"
