// SONELLO_THREADED_TEST: album job graphs run on several workers, cancelled
// half-way, with paired progress jobs released on whichever thread drops them.
#include "portable/processing/SonelloAutomaticAdjustmentJobManager.h"

#include "ProcessingTestSupport.h"

#include "keloCore/DebugLog.h"
#include "keloCore/String.h"
#include "portable/control/DisplayMessage.h"
#include "portable/control/DisplayProgress.h"
#include "portable/processing/SonelloAlbumProgressJob.h"
#include "portable/processing/SonelloPairedJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

using namespace processingtest;
using Manager = SonelloAutomaticAdjustmentJobManager;

namespace {

std::string hex(int64_t id) { return kelo::String::hexString(uint64_t(id), true, true).stdString(); }

// What the jobs did, from every thread, in order.
class EventLog {
public:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(_mutex);
        _events.push_back(event);
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _events;
    }
    int indexOf(const std::string& event) {
        auto all = events();
        auto it = std::find(all.begin(), all.end(), event);
        return it == all.end() ? -1 : int(it - all.begin());
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _events;
};

// Stands in for the analyze and adjustment jobs: logs "start ana 1A" and
// "end ana 1A" around an optional body.
class FakeTrackJob : public Job {
public:
    using Body = std::function<void(FakeTrackJob&)>;
    FakeTrackJob(std::string kind, std::shared_ptr<Manager> manager, std::shared_ptr<SonelloGroup> group,
                 std::shared_ptr<SonelloAlbum> album, std::shared_ptr<iTunesTrack> track,
                 std::shared_ptr<EventLog> log, Body body)
        : kind(std::move(kind)),
          manager(std::move(manager)),
          group(std::move(group)),
          album(std::move(album)),
          track(std::move(track)),
          _log(std::move(log)),
          _body(std::move(body)) {}

    std::string name() const { return kind + " " + hex(track->persistentID()); }
    void work(std::shared_ptr<void> perThreadObject) override {
        this->perThreadObject = std::static_pointer_cast<DisplayMessage>(perThreadObject);
        _log->add("start " + name());
        if (_body) _body(*this);
        _log->add("end " + name());
    }
    void jobHasFinishedMainThreadCallback() override {}
    bool isStopRequested() const { return stopRequested(); }

    const std::string kind;
    std::shared_ptr<Manager> manager;
    std::shared_ptr<SonelloGroup> group;
    std::shared_ptr<SonelloAlbum> album;
    std::shared_ptr<iTunesTrack> track;
    std::shared_ptr<DisplayMessage> perThreadObject;

private:
    std::shared_ptr<EventLog> _log;
    Body _body;
};

// Installs fake factories that log the jobs they make ("ana 1A").
void useFakeJobs(const std::shared_ptr<Manager>& manager, const std::shared_ptr<EventLog>& log,
                 FakeTrackJob::Body analyze = {}, FakeTrackJob::Body adjust = {},
                 std::vector<std::string>* made = nullptr) {
    auto factory = [log, made](std::string kind, FakeTrackJob::Body body) {
        return [log, made, kind, body](const std::shared_ptr<Manager>& m, const std::shared_ptr<SonelloGroup>& g,
                                       const std::shared_ptr<SonelloAlbum>& a,
                                       const std::shared_ptr<iTunesTrack>& t) -> std::shared_ptr<Job> {
            auto job = std::make_shared<FakeTrackJob>(kind, m, g, a, t, log, body);
            if (made) made->push_back(job->name());
            return job;
        };
    };
    manager->setJobFactories(factory("ana", std::move(analyze)), factory("adj", std::move(adjust)));
}

// "open", "close", or the fake job's name.
std::string describe(const std::shared_ptr<Job>& job) {
    if (auto progress = std::dynamic_pointer_cast<SonelloAlbumProgressJob>(job))
        return progress->step() > 0 ? "open" : "close";
    if (auto fake = std::dynamic_pointer_cast<FakeTrackJob>(job)) return fake->name();
    return "?";
}

// Serves the main loop until the manager reported its end and is gone.
void runToTheEnd(const std::shared_ptr<ProcessingController>& controller, std::weak_ptr<Manager> manager) {
    ASSERT_TRUE(loop().runUntil([&] { return !controller->finishedAutomatic.empty(); }, std::chrono::seconds(60)));
    controller->finishedAutomatic.clear();  // the controller would forget it too
    ASSERT_TRUE(loop().runUntil([&] { return manager.expired(); }, std::chrono::seconds(60)));
    loop().runPending();
}

class AutomaticProcessing : public ::testing::Test {
protected:
    void SetUp() override {
        model = makeCurrentModel(0x5EED01);
        // Group "Auto": album A (three tracks) and a single; "Manual": two
        // tracks; "Auto 2": album C (two tracks).
        a = {track(0x11, "A", 1), track(0x12, "A", 2), track(0x13, "A", 3)};
        single = track(0x21, "B", 1);
        m = {track(0x31, "M", 1), track(0x32, "M", 2)};
        c = {track(0x41, "C", 1), track(0x42, "C", 2)};
        auto autoTracks = a;
        autoTracks.push_back(single);
        autoGroup = addGroup(model, "Auto", autoTracks);
        manualGroup = addGroup(model, "Manual", m, SonelloOptions::OperationModeManual);
        auto2Group = addGroup(model, "Auto 2", c);
        albumA = albumNamed(autoGroup, "A");
        albumB = albumNamed(autoGroup, "B");
        albumC = albumNamed(auto2Group, "C");
        ASSERT_TRUE(albumA && albumB && albumC);
        ASSERT_EQ(albumA->trackCount(), 3u);
    }
    void TearDown() override {
        loop().runPending();
        SonelloModel::setCurrentModel(nullptr);
    }
    std::shared_ptr<SonelloLibrary> records() { return model->statusLibrary(); }

    std::shared_ptr<SonelloModel> model;
    std::vector<std::shared_ptr<iTunesTrack>> a, m, c;
    std::shared_ptr<iTunesTrack> single;
    std::shared_ptr<SonelloGroup> autoGroup, manualGroup, auto2Group;
    std::shared_ptr<SonelloAlbum> albumA, albumB, albumC;
};

}  // namespace

TEST_F(AutomaticProcessing, AlbumGraphHasProgressJobsAnalysesThenAdjustmentsAndResetsRecords) {
    // Records left from an earlier run.
    auto oldTrack = records()->statusForTrack(a[1], true);
    oldTrack->setState(SonelloStatus::StateSuccess);
    oldTrack->setCommentRemoved(true);
    auto oldAlbum = records()->statusForAlbum(albumA, true, false);
    oldAlbum->setState(SonelloStatus::StateError);

    auto log = std::make_shared<EventLog>();
    auto manager = std::make_shared<Manager>(nullptr, Manager::SelectionModeAll);
    useFakeJobs(manager, log);
    std::vector<std::string> needUpdate;
    auto callback = [&](const std::shared_ptr<iTunesTrack>& t) { needUpdate.push_back(hex(t->persistentID())); };

    auto jobs = manager->addJobsForAlbum(autoGroup, albumA, callback);
    std::vector<std::string> names;
    std::vector<int> dependencies;
    for (const auto& job : jobs) {
        names.push_back(describe(job));
        dependencies.push_back(job->unfinishedDependencies());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"open", "ana 11", "ana 12", "ana 13", "adj 11", "adj 12", "adj 13",
                                               "close"}));
    // Each adjustment waits for the three analyses; the closing job for all six.
    EXPECT_EQ(dependencies, (std::vector<int>{0, 0, 0, 0, 3, 3, 3, 6}));
    auto closing = std::dynamic_pointer_cast<SonelloAlbumProgressJob>(jobs.back());
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->partner(), jobs.front());
    EXPECT_EQ(closing->album(), albumA);

    EXPECT_EQ(needUpdate, std::vector<std::string>{"12"});  // only the track that had a record
    EXPECT_EQ(oldTrack->state(), SonelloStatus::StateNone);
    EXPECT_FALSE(oldTrack->commentRemoved());
    EXPECT_EQ(oldAlbum->state(), SonelloStatus::StateNone);

    // A one-track album: its analysis and its adjustment, nothing else.
    auto singleJobs = manager->addJobsForAlbum(autoGroup, albumB, callback);
    ASSERT_EQ(singleJobs.size(), 2u);
    EXPECT_EQ(describe(singleJobs[0]), "ana 21");
    EXPECT_EQ(describe(singleJobs[1]), "adj 21");
    EXPECT_EQ(singleJobs[0]->unfinishedDependencies(), 0);
    EXPECT_EQ(singleJobs[1]->unfinishedDependencies(), 1);
    EXPECT_EQ(manager->numberOfWaitingJobs(), 10);

    // Dropped before anything ran: neither progress job does anything.
    jobs.clear();
    singleJobs.clear();
    closing.reset();
    manager->cancel();
    EXPECT_FALSE(oldAlbum->isProcessing());
    loop().runPending();
    EXPECT_TRUE(log->events().empty());
}

TEST_F(AutomaticProcessing, SelectionModesChooseTheAlbumsOfAutomaticGroupsInTableOrder) {
    struct Case {
        const char* name;
        Manager::SelectionMode mode;
        std::function<Manager::Selection()> selection;
        std::vector<std::string> jobs;  // the analyze jobs made, in order
        std::string firstGroup;  // the default group "Library" is automatic and empty
    };
    std::vector<Case> cases = {
        {"all automatic groups", Manager::SelectionModeAll, [] { return Manager::Selection{}; },
         {"ana 11", "ana 12", "ana 13", "ana 21", "ana 41", "ana 42"}, "Library"},
        {"selected group", Manager::SelectionModeGroup,
         [&] { return Manager::Selection{auto2Group, {}, {}}; }, {"ana 41", "ana 42"}, "Auto 2"},
        {"selected manual group", Manager::SelectionModeGroup,
         [&] { return Manager::Selection{manualGroup, {}, {}}; }, {}, ""},
        {"no group selected", Manager::SelectionModeGroup, [] { return Manager::Selection{}; }, {}, ""},
        {"selected rows", Manager::SelectionModeSelection,
         [&] { return Manager::Selection{autoGroup, {albumB}, {}}; }, {"ana 21"}, "Auto"},
        {"selected rows of a manual group", Manager::SelectionModeSelection,
         [&] { return Manager::Selection{manualGroup, {}, {}}; }, {}, ""},
        {"player selection", Manager::SelectionModeiTunesSelection,
         [&] { return Manager::Selection{nullptr, {}, {a[1], c[1], m[0]}}; },
         {"ana 11", "ana 12", "ana 13", "ana 41", "ana 42"}, "Library"},
        {"player selection outside automatic groups", Manager::SelectionModeiTunesSelection,
         [&] { return Manager::Selection{nullptr, {}, {m[1]}}; }, {}, "Library"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto log = std::make_shared<EventLog>();
        auto manager = std::make_shared<Manager>(nullptr, test.mode);
        EXPECT_EQ(manager->selectionMode(), test.mode);
        std::vector<std::string> made;
        useFakeJobs(manager, log, {}, {}, &made);
        auto first = manager->addJobsForSelection(model->groups(), test.selection(), {});
        std::vector<std::string> analyses;
        for (const auto& name : made)
            if (name.rfind("ana", 0) == 0) analyses.push_back(name);
        EXPECT_EQ(analyses, test.jobs);
        EXPECT_EQ(made.size(), 2 * test.jobs.size());
        EXPECT_EQ(first ? first->title().stdString() : std::string(), test.firstGroup);
        manager->cancel();  // releases the jobs, which hold the manager
    }
}

TEST_F(AutomaticProcessing, PlayerSelectionResetsTracksPassedOverAndSkipsUnselectedAlbums) {
    for (const auto& t : {a[0], a[1], c[0], c[1]}) records()->statusForTrack(t, true)->setState(SonelloStatus::StateError);
    auto albumRecord = records()->statusForAlbum(albumC, true, false);
    albumRecord->setState(SonelloStatus::StateSuccess);

    auto log = std::make_shared<EventLog>();
    auto manager = std::make_shared<Manager>(nullptr, Manager::SelectionModeiTunesSelection);
    useFakeJobs(manager, log);
    std::vector<std::string> needUpdate;
    Manager::Selection selection;
    selection.playerSelection = {a[1]};
    manager->addJobsForSelection(model->groups(), selection,
                                 [&](const std::shared_ptr<iTunesTrack>& t) { needUpdate.push_back(hex(t->persistentID())); });
    // 11 is passed over on the way to the selected 12, then every track of
    // the album with a record is reset with its jobs; album C has no
    // selected track, so all of its tracks are passed over and it is skipped.
    EXPECT_EQ(needUpdate, (std::vector<std::string>{"11", "11", "12", "41", "42"}));
    EXPECT_EQ(records()->statusForTrack(c[0], false)->state(), SonelloStatus::StateNone);
    EXPECT_EQ(albumRecord->state(), SonelloStatus::StateNone);
    EXPECT_EQ(manager->numberOfWaitingJobs(), 8);
    manager->cancel();
}

TEST(AutomaticProcessingAlerts, EmptyRunsSayWhy) {
    makeCurrentModel(0x5EED02);
    auto model = SonelloModel::currentModel();
    auto automatic = addGroup(model, "A", {});
    auto manual = addGroup(model, "M", {}, SonelloOptions::OperationModeManual);
    struct Case {
        Manager::SelectionMode mode;
        Manager::Selection selection;
        std::string key;
    };
    std::vector<Case> cases = {
        {Manager::SelectionModeAll, {automatic, {}, {}}, "All"},
        {Manager::SelectionModeGroup, {}, "NoGroup"},
        {Manager::SelectionModeGroup, {manual, {}, {}}, "GroupNotAutomatic"},
        {Manager::SelectionModeGroup, {automatic, {}, {}}, "GroupEmpty"},
        {Manager::SelectionModeSelection, {manual, {}, {}}, "GroupNotAutomatic"},
        {Manager::SelectionModeSelection, {automatic, {}, {}}, "SelectionEmpty"},
        {Manager::SelectionModeSelection, {}, "SelectionEmpty"},
        {Manager::SelectionModeiTunesSelection, {nullptr, {}, {track(7, "X", 1)}}, "iTunesSelectionNotAutomatic"},
        {Manager::SelectionModeiTunesSelection, {}, "iTunesSelectionEmpty"},
    };
    for (const auto& test : cases) {
        auto alert = Manager::emptyAlert(test.mode, test.selection);
        EXPECT_EQ(std::string(alert.title), "ProcessorEmpty_" + test.key + "_Title") << test.mode;
        EXPECT_EQ(std::string(alert.message), "ProcessorEmpty_" + test.key + "_Message") << test.mode;
        // The keys have texts.
        EXPECT_NE(kelo::String::localized(alert.title).stdString(), alert.title);
    }
    SonelloModel::setCurrentModel(nullptr);
}

// The opening job of an album is taken before its other jobs, but another
// worker may get through a short job while it is still on its way; so the
// count is given a moment to arrive.
static bool albumCountsAsProcessing(const std::shared_ptr<SonelloAlbum>& album) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        auto status = SonelloModel::currentModel()->statusLibrary()->statusForAlbum(album, false, false);
        if (status && status->isProcessing())
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

TEST_F(AutomaticProcessing, RunOrdersAlbumsWorkCountsAnalysesAndReportsTheEnd) {
    auto preferences = model->preferences();
    const int32_t analyzedBefore = preferences->analyzedCount();
    const int32_t sessionBefore = preferences->sessionAnalyzedCount();

    auto controller = std::make_shared<ProcessingController>();
    auto log = std::make_shared<EventLog>();
    auto manager = std::make_shared<Manager>(controller, Manager::SelectionModeAll);
    std::mutex checkMutex;
    std::vector<std::string> problems;
    std::atomic<int> notifications{0};
    std::set<DisplayMessage*> perThreadObjects;
    std::atomic<size_t> mostMessages{0};
    auto note = [&](const std::string& problem) {
        std::lock_guard<std::mutex> lock(checkMutex);
        problems.push_back(problem);
    };
    auto analyze = [&](FakeTrackJob& job) {
        std::this_thread::sleep_for(std::chrono::microseconds(std::hash<std::string>()(job.name()) % 3000));
        if (!job.perThreadObject || job.perThreadObject->priority() != 3) note("no worker message for " + job.name());
        {
            std::lock_guard<std::mutex> lock(checkMutex);
            perThreadObjects.insert(job.perThreadObject.get());
        }
        mostMessages = std::max(mostMessages.load(), job.manager->messages().size());
        job.manager->incrementAnalyzedCounter();
        job.manager->trackChanged(job.track, true);
        ++notifications;
    };
    auto adjust = [&](FakeTrackJob& job) {
        // Between its opening and its closing job a multi-track album counts
        // as being processed.
        if (job.album->trackCount() > 1 && !albumCountsAsProcessing(job.album))
            note("album not processing during " + job.name());
        job.manager->trackChanged(job.track, false);
        job.manager->albumChanged(job.album, false);
        ++notifications;
    };
    useFakeJobs(manager, log, analyze, adjust);
    manager->addJobsForSelection(model->groups(), {}, {});
    manager->setThreadCountLimit(3);
    std::weak_ptr<Manager> weak = manager;
    manager->startWorking();
    manager.reset();
    runToTheEnd(controller, weak);

    EXPECT_EQ(problems, std::vector<std::string>{});
    // No adjustment starts before every analysis of its album has ended.
    for (const auto& [tracks, name] : {std::pair{a, "A"}, std::pair{c, "C"}}) {
        SCOPED_TRACE(name);
        int lastAnalysis = -1, firstAdjustment = 1 << 30;
        for (const auto& t : tracks) {
            lastAnalysis = std::max(lastAnalysis, log->indexOf("end ana " + hex(t->persistentID())));
            firstAdjustment = std::min(firstAdjustment, log->indexOf("start adj " + hex(t->persistentID())));
        }
        EXPECT_GE(lastAnalysis, 0);
        EXPECT_LT(lastAnalysis, firstAdjustment);
    }
    EXPECT_LT(log->indexOf("end ana 21"), log->indexOf("start adj 21"));
    // The manual group's tracks are not touched.
    EXPECT_EQ(log->indexOf("start ana 31"), -1);
    EXPECT_EQ(log->events().size(), 4u * 6u);

    // Albums are back to their resting state; the run's messages are gone.
    for (const auto& album : {albumA, albumC})
        EXPECT_FALSE(records()->statusForAlbum(album, false, false)->isProcessing());
    EXPECT_GE(perThreadObjects.size(), 1u);
    EXPECT_LE(perThreadObjects.size(), 3u);
    EXPECT_GE(mostMessages.load(), 2u);  // the run's own and at least one worker's

    // The end was reported once, as a completion, on the main thread.
    EXPECT_EQ(controller->count("albumProcessorDidFinish"), 1);
    EXPECT_FALSE(controller->calledOffTheMainThread);
    // Every track notification of the run moved the speedometer and redrew the row.
    EXPECT_EQ(controller->speedUpdates, notifications.load());
    EXPECT_EQ(controller->count("trackChanged 11"), 2);
    EXPECT_EQ(controller->count("albumChanged 11:12:13"), 3 + 2);  // adjustments, progress jobs

    // Six tracks analysed: both counters grew by six and were saved.
    EXPECT_EQ(preferences->analyzedCount(), analyzedBefore + 6);
    EXPECT_EQ(preferences->sessionAnalyzedCount(), sessionBefore + 6);
    auto saved = SonelloPreferences::loadFromPath(preferences->path(), fs::path());
    EXPECT_EQ(saved->analyzedCount(), analyzedBefore + 6);
}

TEST_F(AutomaticProcessing, CancelDuringAnAnalysisBalancesTheAlbumAndSkipsAlbumsNotBegun) {
    auto controller = std::make_shared<ProcessingController>();
    auto log = std::make_shared<EventLog>();
    auto manager = std::make_shared<Manager>(controller, Manager::SelectionModeAll);
    std::atomic<bool> entered{false}, release{false}, sawStop{false}, albumProcessing{false};
    auto analyze = [&](FakeTrackJob& job) {
        if (job.track != a[1]) return;
        albumProcessing = albumCountsAsProcessing(job.album);
        entered = true;
        while (!release) std::this_thread::sleep_for(std::chrono::microseconds(200));
        sawStop = job.isStopRequested();
    };
    useFakeJobs(manager, log, analyze, {});
    manager->addJobsForSelection(model->groups(), {}, {});
    manager->setThreadCountLimit(1);
    std::weak_ptr<Manager> weak = manager;
    manager->startWorking();
    ASSERT_TRUE(loop().runUntil([&] { return entered.load(); }, std::chrono::seconds(30)));
    manager->cancel();
    release = true;
    auto keep = manager;
    manager.reset();
    ASSERT_TRUE(loop().runUntil([&] { return !controller->finishedAutomatic.empty(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(controller->finishedAutomatic.front()->wasCancelled());
    controller->finishedAutomatic.clear();
    keep.reset();
    ASSERT_TRUE(loop().runUntil([&] { return weak.expired(); }, std::chrono::seconds(60)));
    loop().runPending();

    EXPECT_TRUE(albumProcessing);
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(log->events(), (std::vector<std::string>{"start ana 11", "end ana 11", "start ana 12", "end ana 12"}));
    // The closing job of album A ran when it was released: A rests again.
    auto statusA = records()->statusForAlbum(albumA, false, false);
    ASSERT_TRUE(statusA);
    EXPECT_FALSE(statusA->isProcessing());
    // Album C's opening job never ran, so neither half did anything.
    EXPECT_FALSE(records()->statusForAlbum(albumC, false, false));
}

namespace {

// Counts how often each half works and on which thread name.
class CountingPair : public SonelloPairedJob {
public:
    static std::shared_ptr<CountingPair> create(std::atomic<int>& counter) {
        return std::shared_ptr<CountingPair>(new CountingPair(counter), &SonelloPairedJob::deleter);
    }
    void pairedWork(std::shared_ptr<void>) override {
        ++_counter;
        threadName = kelo::Logger::currentThreadsNameUTF8();
    }
    void jobHasFinishedMainThreadCallback() override {}
    std::string threadName;

private:
    explicit CountingPair(std::atomic<int>& counter) : _counter(counter) {}
    std::atomic<int>& _counter;
};

}  // namespace

TEST(SonelloPairedJob, ClosingHalfRunsOnReleaseOnlyWhenTheOpeningHalfRan) {
    const std::string mainName = kelo::Logger::currentThreadsNameUTF8();
    {
        // Opening ran; the closing half is dropped unrun and works on release.
        std::atomic<int> opened{0}, closed{0};
        auto opening = CountingPair::create(opened);
        auto closing = CountingPair::create(closed);
        closing->setPartner(opening);
        std::thread worker([&] { opening->work(nullptr); });
        worker.join();
        EXPECT_EQ(opened, 1);
        EXPECT_TRUE(opening->hasRun());
        closing.reset();
        EXPECT_EQ(closed, 1);
        // On this thread, whose name stays as it was.
        EXPECT_EQ(kelo::Logger::currentThreadsNameUTF8(), mainName);
    }
    {
        // Neither ran: dropping the closing half gives the opening half up.
        std::atomic<int> opened{0}, closed{0};
        auto opening = CountingPair::create(opened);
        auto closing = CountingPair::create(closed);
        closing->setPartner(opening);
        closing.reset();
        EXPECT_EQ(closed, 0);
        opening->work(nullptr);
        EXPECT_EQ(opened, 0);
        kelo::Logger::setCurrentThreadsName(mainName.c_str());  // work() named this thread
    }
    {
        // Both ran in order: each once, nothing more on release.
        std::atomic<int> opened{0}, closed{0};
        auto opening = CountingPair::create(opened);
        auto closing = CountingPair::create(closed);
        closing->setPartner(opening);
        std::thread worker([&] {
            opening->work(nullptr);
            closing->work(nullptr);
            closing->work(nullptr);
        });
        worker.join();
        EXPECT_EQ(closing->threadName, "Dep0");
        opening.reset();
        closing.reset();
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(closed, 1);
    }
    {
        // A closing half that comes first gives its opening half up: the
        // pair stays balanced.
        std::atomic<int> opened{0}, closed{0};
        auto opening = CountingPair::create(opened);
        auto closing = CountingPair::create(closed);
        closing->setPartner(opening);
        std::thread worker([&] {
            closing->work(nullptr);
            opening->work(nullptr);
        });
        worker.join();
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(closed, 0);
    }
}
