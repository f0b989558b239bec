#include "Collation.h"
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
    void movingOneRowGivesTheOrderOfAFullSort();
    void aCaptionChangeMovesOneRow();
    void indexOfFindsEveryRow();
    void recordHoldsTheFieldsAsTheTextHas_data();
    void recordHoldsTheFieldsAsTheTextHas();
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
        // Every fourth round a longer list of words that differ anywhere in their first eight bytes and beyond.
        const bool words = round % 4 == 3;
        const int rows = words ? random->bounded(100, 400) : random->bounded(1, 12);
        for (int i = 0; i < rows; ++i) {
            // Long captions that tie on their first eight bytes, or on those bytes' primary weights, as well.
            static const QByteArray pool[] = {"",  "",          "a",         "A",        "b",         "\xe4",     "x",
                                              "x", "Konto 12a", "Konto 12A", "Konto 12", "konto 12b", "Konto 12a"};
            static const QByteArray letters = "aAbB\xe4\xc4" "eE\xe9 .-09zZ";
            QByteArray word;
            for (int length = words ? random->bounded(12) : 0; length > 0; --length)
                word.append(letters[random->bounded(int(letters.size()))]);
            captions.append(words ? word : pool[random->bounded(int(std::size(pool)))]);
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

// After each caption change the list must stand as a stable sort of the whole list leaves it, whether one row was
// moved or all were sorted; rows appended without a caption change stay behind until then. A reference list of the
// same rows is sorted in full after every change; a view's selection follows its row.
void TestListItems::movingOneRowGivesTheOrderOfAFullSort()
{
    static const QByteArray pool[] = {"", "a", "A", "a", "b", "\xe4", "x", "x1", "y"};
    QRandomGenerator random(42);
    TListItems list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    struct TRow {
        QByteArray Caption;
        const TListItem* Item;
    };
    QList<TRow> reference;
    const auto changed = [&](const TListItem& item, const QByteArray& caption) {
        for (TRow& row : reference) {
            if (row.Item == &item)
                row.Caption = caption;
        }
        std::stable_sort(reference.begin(), reference.end(),
                         [](const TRow& l, const TRow& r) { return lstrcmpA(l.Caption, r.Caption) < 0; });
    };
    for (int step = 0; step < 1500; ++step) {
        const QByteArray caption = pool[random.bounded(int(std::size(pool)))];
        const int what = random.bounded(10);
        if (what < 4 || list.Count() == 0) { // an entry added
            TListItem& item = list.Add();
            reference.append({QByteArray(), &item});
            if (what != 0 && caption != item.Caption()) {
                item.SetCaption(caption);
                changed(item, caption);
            }
        } else if (what < 8) { // an Account edited
            TListItem& item = list.Item(random.bounded(int(list.Count())));
            const QPersistentModelIndex selected = list.index(int(list.IndexOf(item)), 1);
            const bool differs = caption != item.Caption();
            item.SetCaption(caption);
            if (differs)
                changed(item, caption);
            QCOMPARE(&list.Item(selected.row()), &item);
        } else { // an entry deleted
            const int index = random.bounded(int(list.Count()));
            reference.removeAt(index);
            list.Delete(index);
        }
        QCOMPARE(list.Count(), reference.size());
        for (qsizetype i = 0; i < list.Count(); ++i)
            QVERIFY2(&list.Item(i) == reference[i].Item,
                     qPrintable(QStringLiteral("step %1, row %2").arg(step).arg(i)));
    }
}

void TestListItems::aCaptionChangeMovesOneRow()
{
    TListItems list;
    Append(list, {"a", "c", "e", "g"});
    QSignalSpy moved(&list, &QAbstractItemModel::rowsMoved);
    QSignalSpy layout(&list, &QAbstractItemModel::layoutChanged);
    list.Item(0).SetCaption("f");
    QCOMPARE(Captions(list), QStringList({"c", "e", "f", "g"}));
    Append(list, {"d"});
    QCOMPARE(Captions(list), QStringList({"c", "d", "e", "f", "g"}));
    QCOMPARE(moved.count(), 2);
    QCOMPARE(layout.count(), 0);
}

// Rows are found by their caption among the ordered ones, also among equal captions, and among those appended behind.
void TestListItems::indexOfFindsEveryRow()
{
    TListItems list;
    Append(list, {"b", "a", "b", "b", "c"});
    TListItem& behind = list.Add();
    QCOMPARE(Captions(list), QStringList({"a", "b", "b", "b", "c", ""}));
    for (qsizetype i = 0; i < list.Count(); ++i)
        QCOMPARE(list.IndexOf(list.Item(i)), i);
    QCOMPARE(list.IndexOf(behind), 5);
    TListItems other;
    Append(other, {"b"});
    QCOMPARE(list.IndexOf(other.Item(0)), -1);
}

void TestListItems::recordHoldsTheFieldsAsTheTextHas_data()
{
    QTest::addColumn<QList<QByteArray>>("fields"); // the caption, then the sub-items added
    QTest::addColumn<QByteArray>("record");

    QTest::newRow("new row") << QList<QByteArray>{} << Text("[1][2][3]");
    QTest::newRow("caption only") << QList<QByteArray>{"Bank"} << Text("[1]Bank[2][3]");
    QTest::newRow("one sub-item") << QList<QByteArray>{"Bank", "bob"} << Text("[1]Bank[2]bob[3]");
    QTest::newRow("two sub-items") << QList<QByteArray>{"Bank", "bob", "pw"} << Text("[1]Bank[2]bob[3]pw");
    QTest::newRow("a third sub-item is no part of it")
        << QList<QByteArray>{"Bank", "bob", "pw", "x"} << Text("[1]Bank[2]bob[3]pw");
    QTest::newRow("separators inside fields")
        << QList<QByteArray>{Text("[2]"), Text("[1]"), Text("[3]")} << Text("[1][2][2][1][3][3]");
}

void TestListItems::recordHoldsTheFieldsAsTheTextHas()
{
    QFETCH(QList<QByteArray>, fields);
    QFETCH(QByteArray, record);
    TListItems list;
    TListItem& row = list.Add();
    for (qsizetype i = 0; i < fields.size(); ++i)
        i == 0 ? row.SetCaption(fields[i]) : row.AddSubItem(fields[i]);
    QCOMPARE(Show(row.Record()), Show(record));
    QCOMPARE(row.SubItemCount(), std::max<qsizetype>(0, fields.size() - 1));
    for (qsizetype i = 1; i < fields.size(); ++i)
        QCOMPARE(Show(row.SubItem(i - 1)), Show(fields[i]));
    if (fields.size() > 2) { // a sub-item replaced keeps the others
        row.SetSubItem(0, "someone else");
        QCOMPARE(Show(row.SubItem(1)), Show(fields[2]));
        QCOMPARE(Show(row.Caption()), Show(fields[0]));
    }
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
