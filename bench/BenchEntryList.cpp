// A long entry list as the window shows it: adding, editing and deleting one entry in a list of 100,000 with the list
// view attached, against one digest pass over that list's vault text; and the memory the list takes for its entries
// against the bytes of their fields.
#include "DigestEngine.h"
#include "EntryCodec.h"
#include "EntryFixture.h"
#include "ListItems.h"
#include "ListView.h"
#include "RatioReport.h"
#include "SecureMemory.h"

#include <QApplication>

#include <malloc.h>

#include <memory>

namespace {

using namespace EntryFixture;

constexpr int Entries = 100000;

// The list with the window's view, shown (on the offscreen platform) with one row selected. It lives
// through all repetitions: filling it takes longer than what is measured.
struct TShownList {
    TListItems List;
    TListView View;
    std::uint32_t Seed = 7;

    TShownList()
    {
        Fill(List, Entries);
        View.setModel(&List);
        View.resize(599, 471);
        View.show();
        Select(Entries / 2);
    }

    void Select(qsizetype row) { View.selectRow(static_cast<int>(row)); }
    qsizetype SelectedRow() const
    {
        const QModelIndexList rows = View.selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
    qsizetype RandomRow() { return static_cast<qsizetype>((Seed = Seed * 1664525u + 1013904223u) % List.Count()); }

    // As the window adds an entry once its three questions are answered.
    TListItem& AddEntry()
    {
        const QByteArray account = Word(Seed, AccountSize);
        const QByteArray username = Word(Seed, UsernameSize);
        const QByteArray password = Word(Seed, PasswordSize);
        TListItem& row = List.Add();
        row.SetCaption(account);
        row.AddSubItem(username);
        row.AddSubItem(password);
        return row;
    }

    // Until the screen shows the change: the view lays out on a zero timer and paints on the update request that
    // follows, each a turn of the event loop of its own.
    static void Settle()
    {
        for (int turn = 0; turn < 4; ++turn)
            QCoreApplication::processEvents();
    }
};

std::unique_ptr<TShownList> SharedList;

TShownList& Shown()
{
    if (!SharedList)
        SharedList = std::make_unique<TShownList>();
    return *SharedList;
}

void AddEntry(benchmark::State& state)
{
    TShownList& shown = Shown();
    for (auto _ : state) {
        TListItem& row = shown.AddEntry();
        TShownList::Settle();
        state.PauseTiming();
        shown.List.Remove(row);
        TShownList::Settle();
        state.ResumeTiming();
    }
}

void EditAccount(benchmark::State& state)
{
    TShownList& shown = Shown();
    for (auto _ : state) {
        state.PauseTiming();
        shown.Select(shown.RandomRow());
        TShownList::Settle();
        const QByteArray account = Word(shown.Seed, AccountSize);
        state.ResumeTiming();
        shown.List.Item(shown.SelectedRow()).SetCaption(account);
        TShownList::Settle();
    }
}

void DeleteEntry(benchmark::State& state)
{
    TShownList& shown = Shown();
    for (auto _ : state) {
        state.PauseTiming();
        shown.Select(shown.RandomRow());
        TShownList::Settle();
        state.ResumeTiming();
        shown.List.Remove(shown.List.Item(shown.SelectedRow()));
        TShownList::Settle();
        state.PauseTiming();
        shown.AddEntry();
        TShownList::Settle();
        state.ResumeTiming();
    }
}

void DigestPassOverList(benchmark::State& state)
{
    QByteArray text = EntriesToText(Shown().List);
    TDigestEngine engine;
    engine.SetAutoComplete(true);
    for (auto _ : state) {
        engine.Reset();
        benchmark::DoNotOptimize(engine.DigestString(text));
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

// Bytes taken from the heap and from secure memory and not given back.
double BytesInUse()
{
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<double>(heap.uordblks + heap.hblkhd + SecureMemory::InUse());
}

void ListMemory(benchmark::State& state)
{
    double taken = 0;
    for (auto _ : state) {
        const double before = BytesInUse();
        TListItems list;
        Fill(list, Entries);
        taken = BytesInUse() - before;
    }
    state.counters["bytes"] = taken;
}

void FieldBytes(benchmark::State& state)
{
    for (auto _ : state) {
    }
    state.counters["bytes"] = static_cast<double>(Entries) * (AccountSize + UsernameSize + PasswordSize);
}

} // namespace

BENCHMARK(AddEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(EditAccount)->Unit(benchmark::kMillisecond);
BENCHMARK(DeleteEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(DigestPassOverList)->Unit(benchmark::kMillisecond);
BENCHMARK(ListMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FieldBytes)->Iterations(1);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    using RatioReport::TFigure;
    const int result =
        RatioReport::Run(argc, argv,
                         {
                             {"add an entry, 100,000 in the list vs digest pass", "AddEntry", "DigestPassOverList", 0.1,
                              true, TFigure::CpuTime},
                             {"edit an Account, 100,000 in the list vs digest pass", "EditAccount",
                              "DigestPassOverList", 0.1, true, TFigure::CpuTime},
                             {"delete an entry, 100,000 in the list vs digest pass", "DeleteEntry",
                              "DigestPassOverList", 0.1, true, TFigure::CpuTime},
                             {"memory of 100,000 entries vs their fields' bytes", "ListMemory/iterations:1",
                              "FieldBytes/iterations:1", 4.0, true, TFigure::Counter, "bytes"},
                         });
    SharedList.reset();
    return result;
}
