#include "ListView.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace {

// Rows named by a number that never repeats, in three columns, changed the ways the entry list changes.
class TRowsModel : public QAbstractTableModel {
public:
    explicit TRowsModel(int rows)
    {
        for (int i = 0; i < rows; ++i)
            FRows.append(FNext++);
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(FRows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        return QStringLiteral("%1 %2").arg(QStringLiteral("ABC").at(index.column())).arg(FRows[index.row()]);
    }

    void Insert(int row, int count)
    {
        beginInsertRows({}, row, row + count - 1);
        for (int i = 0; i < count; ++i)
            FRows.insert(row + i, FNext++);
        endInsertRows();
    }
    void Remove(int row, int count)
    {
        beginRemoveRows({}, row, row + count - 1);
        FRows.remove(row, count);
        endRemoveRows();
    }
    // Moves count rows from row to stand before the row that is destination now.
    void Move(int row, int count, int destination)
    {
        QVERIFY(beginMoveRows({}, row, row + count - 1, {}, destination));
        const QList<int> moved = FRows.mid(row, count);
        FRows.remove(row, count);
        const int at = destination > row ? destination - count : destination;
        for (int i = 0; i < count; ++i)
            FRows.insert(at + i, moved[i]);
        endMoveRows();
    }
    void Edit(int row)
    {
        FRows[row] = FNext++;
        emit dataChanged(index(row, 0), index(row, 2));
    }
    void Sort()
    {
        emit layoutAboutToBeChanged();
        std::sort(FRows.begin(), FRows.end(), std::greater<>());
        emit layoutChanged();
    }

private:
    QList<int> FRows;
    int FNext = 0;
};

void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Some desktop styles grey out the arrow of a scroll bar that stands at an end. This one marks the arrows so, in a
// colour of their own.
class TEndsMarkedStyle : public QProxyStyle {
public:
    TEndsMarkedStyle()
        : QProxyStyle(QStringLiteral("Fusion"))
    {}

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar)
            return;
        if (bar->sliderValue == bar->minimum)
            painter->fillRect(subControlRect(control, option, SC_ScrollBarSubLine, widget), Qt::red);
        if (bar->sliderValue == bar->maximum)
            painter->fillRect(subControlRect(control, option, SC_ScrollBarAddLine, widget), Qt::blue);
    }
};

// Shows the view on the model at a fixed size, once it is on the screen and laid out.
bool ShowsModel(QTableView& view, QAbstractItemModel& model)
{
    view.setModel(&model);
    view.resize(320, 260);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return false;
    Settle();
    return true;
}

// What the window shows now, read back from the screen.
QImage Shown(const QWidget& window)
{
    return window.screen()->grabWindow(window.winId()).toImage();
}

// Pixels of a colour gradient moved on screen can differ from the same gradient painted there by the last bit of a
// channel; text, grid lines and selection differ by far more.
bool AlmostEqual(QRgb shown, QRgb painted)
{
    const auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
    return near(qRed(shown), qRed(painted)) && near(qGreen(shown), qGreen(painted)) &&
           near(qBlue(shown), qBlue(painted));
}

} // namespace

class TestListView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void reportStyle();
    void screenShowsTheRows_data();
    void screenShowsTheRows();
    void rowsFarBelowPaintNothing();
    void scrollBarReachesTheView();
    void selectionGoesWithItsRow_data();
    void selectionGoesWithItsRow();
    void tabLeavesTheList();
};

void TestListView::initTestCase()
{
    QApplication::setStyle(new TEndsMarkedStyle);
}

void TestListView::reportStyle()
{
    TListView view;
    QCOMPARE(view.selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(view.selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(view.editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(view.showGrid());
    QVERIFY(view.verticalHeader()->isHidden());
    QVERIFY(!view.horizontalHeader()->sectionsClickable());
}

// After rows change, the screen shows what painting the whole list anew shows: no row is left where it was.
void TestListView::screenShowsTheRows_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("firstShown");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("changes"); // "insert ROW COUNT", "remove ROW COUNT", "move ROW COUNT TO", "edit ROW"

    QTest::newRow("insert above the screen") << 300 << 100 << -1 << "insert 20 1";
    QTest::newRow("insert on the screen") << 300 << 100 << -1 << "insert 103 1";
    QTest::newRow("insert below the screen") << 300 << 100 << -1 << "insert 250 1";
    QTest::newRow("insert rows reaching onto the screen") << 300 << 100 << -1 << "insert 98 5";
    QTest::newRow("insert more rows than the screen holds") << 300 << 100 << -1 << "insert 101 40";
    QTest::newRow("remove above the screen") << 300 << 100 << -1 << "remove 20 1";
    QTest::newRow("remove on the screen") << 300 << 100 << -1 << "remove 104 2";
    QTest::newRow("remove below the screen") << 300 << 100 << -1 << "remove 250 3";
    QTest::newRow("remove rows reaching onto the screen") << 300 << 100 << -1 << "remove 97 6";
    QTest::newRow("remove the rows the screen shows") << 300 << 100 << -1 << "remove 99 30";
    QTest::newRow("remove at the end, scrolled to the end") << 300 << 299 << -1 << "remove 297 3";
    QTest::newRow("remove until shorter than the screen") << 12 << 0 << -1 << "remove 2 8";
    QTest::newRow("add as the window does: at the end, then moved in place")
        << 300 << 100 << -1 << "insert 300 1; edit 300; move 300 1 104";
    QTest::newRow("add above the screen as the window does") << 300 << 100 << -1 << "insert 300 1; move 300 1 7";
    QTest::newRow("move from below onto the screen") << 300 << 100 << -1 << "move 200 1 102";
    QTest::newRow("move from the screen to below") << 300 << 100 << -1 << "move 102 1 200";
    QTest::newRow("move within the screen, downwards") << 300 << 100 << -1 << "move 101 2 106";
    QTest::newRow("move within the screen, upwards") << 300 << 100 << -1 << "move 106 1 101";
    QTest::newRow("move from above to below the screen") << 300 << 100 << -1 << "move 50 3 200";
    QTest::newRow("an edit on the screen, then rows shifted over it")
        << 300 << 100 << -1 << "edit 104; insert 30 2; edit 110; remove 101 1";
    QTest::newRow("an edit on the screen just after rows shifted") << 300 << 100 << -1 << "insert 30 1; edit 103";
    QTest::newRow("an edit on the screen just after a removal") << 300 << 100 << -1 << "remove 20 1; edit 105";
    QTest::newRow("an edit on the screen just after a move") << 300 << 100 << -1 << "move 50 1 200; edit 102";
    QTest::newRow("several changes at once") << 300 << 100 << 103 << "insert 102 3; remove 98 4; move 104 2 99";
    QTest::newRow("scrolled to the end: insert above") << 300 << 299 << -1 << "insert 20 1";
    QTest::newRow("scrolled to the end: remove above") << 300 << 299 << -1 << "remove 20 2";
    QTest::newRow("scrolled to the end: selected last row removed") << 300 << 299 << 299 << "remove 299 1";
    QTest::newRow("selected row shifted down") << 300 << 100 << 103 << "insert 101 1";
    QTest::newRow("selected row removed") << 300 << 100 << 103 << "remove 103 1";
    QTest::newRow("selected row moved off the screen") << 300 << 100 << 103 << "move 103 1 250";
    QTest::newRow("short list: insert") << 5 << 0 << 2 << "insert 0 1; insert 6 1";
    QTest::newRow("list grows a scroll bar") << 7 << 0 << 1 << "insert 3 3";
    QTest::newRow("list loses its scroll bar") << 10 << 0 << 1 << "remove 3 4";
    QTest::newRow("empty list: first row") << 0 << 0 << -1 << "insert 0 1";
    QTest::newRow("last row removed") << 1 << 0 << 0 << "remove 0 1";
    QTest::newRow("a sort after a shift") << 300 << 100 << -1 << "insert 20 1; sort";
    // So long that a row more or less moves the slider by less than a pixel, until it reaches an end.
    QTest::newRow("long list: insert") << 100000 << 50000 << -1 << "insert 10 1";
    QTest::newRow("long list: remove") << 100000 << 50000 << -1 << "remove 10 1";
    QTest::newRow("long list: remove until the end is shown") << 100000 << 99990 << -1 << "remove 10 10";
    QTest::newRow("long list scrolled to the end: insert") << 100000 << 99999 << -1 << "insert 10 1";
    QTest::newRow("long list: the last row moves to the top") << 100000 << 0 << -1 << "move 99999 1 0";
}

void TestListView::screenShowsTheRows()
{
    QFETCH(int, rows);
    QFETCH(int, firstShown);
    QFETCH(int, selected);
    QFETCH(QString, changes);

    TRowsModel model(rows);
    TListView view;
    // The table view as it comes, with the same rows: where it scrolls to is where the list view must be.
    QTableView plain;
    plain.verticalHeader()->hide();
    for (QTableView* each : {static_cast<QTableView*>(&view), &plain}) {
        QVERIFY(ShowsModel(*each, model));
        if (selected >= 0)
            each->selectRow(selected);
        each->verticalScrollBar()->setValue(firstShown);
    }
    Settle();

    for (const QString& change : changes.split(u';', Qt::SkipEmptyParts)) {
        const QStringList words = change.split(u' ', Qt::SkipEmptyParts);
        const auto number = [&words](int i) { return words.at(i).toInt(); };
        if (words[0] == u"insert")
            model.Insert(number(1), number(2));
        else if (words[0] == u"remove")
            model.Remove(number(1), number(2));
        else if (words[0] == u"move")
            model.Move(number(1), number(2), number(3));
        else if (words[0] == u"edit")
            model.Edit(number(1));
        else if (words[0] == u"sort")
            model.Sort();
        else
            QFAIL(qPrintable(change));
    }
    Settle();

    QCOMPARE(view.verticalScrollBar()->value(), plain.verticalScrollBar()->value());
    QCOMPARE(view.verticalHeader()->offset(), plain.verticalHeader()->offset());
    QCOMPARE(view.rowAt(0), plain.rowAt(0));
    const QImage shown = Shown(view);
    view.viewport()->repaint();
    view.verticalScrollBar()->repaint();
    const QImage painted = Shown(view);
    QCOMPARE(shown.size(), painted.size());
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            if (!AlmostEqual(shown.pixel(x, y), painted.pixel(x, y)))
                QFAIL(qPrintable(
                    QStringLiteral("the window shows something else than the rows at %1, %2").arg(x).arg(y)));
        }
    }
}

// Rows that change far below what the screen shows leave the screen as it is; in a long list, so does the scroll bar,
// whose slider moves by less than a pixel.
void TestListView::rowsFarBelowPaintNothing()
{
    TRowsModel model(100000);
    TListView view;
    QVERIFY(ShowsModel(view, model));

    struct TPaints : QObject {
        int Count = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            Count += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } rows, scrollBar;
    view.viewport()->installEventFilter(&rows);
    view.verticalScrollBar()->installEventFilter(&scrollBar);
    model.Insert(100000, 1);
    model.Move(100000, 1, 50000);
    model.Remove(70000, 2);
    Settle();
    QCOMPARE(rows.Count, 0);
    QCOMPARE(scrollBar.Count, 0);
    model.Insert(0, 1);
    Settle();
    QCOMPARE(rows.Count, 1);
    QCOMPARE(scrollBar.Count, 0);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    Settle();
    QCOMPARE(scrollBar.Count, 1);
}

// The scroll bar put in place still tells the view where it stands: at the end, a model with more rows is asked for
// them.
void TestListView::scrollBarReachesTheView()
{
    struct TGrowingModel : TRowsModel {
        using TRowsModel::TRowsModel;
        int Asked = 0;
        bool canFetchMore(const QModelIndex& parent) const override { return !parent.isValid(); }
        void fetchMore(const QModelIndex&) override { ++Asked; }
    } model(300);
    TListView view;
    QVERIFY(ShowsModel(view, model));
    const int before = model.Asked;
    view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    Settle();
    QCOMPARE(model.Asked, before + 1);
}

void TestListView::selectionGoesWithItsRow_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("selectedAfter"); // -1: none
    QTest::newRow("the selected row") << 1 << 1 << -1;
    QTest::newRow("the selected row, the last") << 2 << 2 << -1;
    QTest::newRow("a row before it") << 1 << 0 << 0;
    QTest::newRow("a row after it") << 1 << 2 << 1;
}

// The item view would select the next row when the selected one goes, and a second Delete would take it too.
void TestListView::selectionGoesWithItsRow()
{
    QFETCH(int, selected);
    QFETCH(int, removed);
    QFETCH(int, selectedAfter);
    TRowsModel model(3);
    TListView view;
    view.setModel(&model);
    view.show();
    view.selectRow(selected);
    model.Remove(removed, 1);
    const QModelIndexList rows = view.selectionModel()->selectedRows();
    QCOMPARE(rows.isEmpty() ? -1 : rows.first().row(), selectedAfter);
}

// Tab goes on to the next control, as from any other, and leaves the selection where it is.
void TestListView::tabLeavesTheList()
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    TRowsModel model(3);
    auto* view = new TListView;
    view->setModel(&model);
    auto* button = new QPushButton(QStringLiteral("next"));
    layout->addWidget(view);
    layout->addWidget(button);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    view->setFocus();
    view->selectRow(0);
    QTest::keyClick(view, Qt::Key_Tab);
    QVERIFY(button->hasFocus());
    QCOMPARE(view->selectionModel()->selectedRows().first().row(), 0);
}

QTEST_MAIN(TestListView)
#include "TestListView.moc"
