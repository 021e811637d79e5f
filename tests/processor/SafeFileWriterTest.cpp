/*
 * Tests writing files so that a failure leaves the disk as it was, for one file through
 * replaceFileSafely and for several through replaceFilesTogether. The faults come from three
 * sides: system calls replaced through FileWriteCalls, a small real file system that runs full,
 * and a folder sitting at the target path. A last test lets two threads write the same pair of
 * files at once. The tests look at the files on disk as well as at the returned result.
 */
#include "plugin/SafeFileWriter.h"
#include "support/SmallFileSystem.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
// One repeated byte, so that comparing whole blocks tells which write the contents came from. The
// size must not be negative, since the cast to size_t would turn it into a huge one.
juce::MemoryBlock bytesOf (int size, char value)
{
    juce::MemoryBlock block (static_cast<size_t> (size));
    block.fillWith (static_cast<juce::uint8> (value));
    return block;
}

/** The system's calls, changed by `change` to misbehave. */
FileWriteCalls callsWhere (const std::function<void (FileWriteCalls&, const FileWriteCalls&)>& change)
{
    auto calls = FileWriteCalls::system();
    // A second, unchanged set, so that a replaced call can still forward to the real one. It ends
    // with this function, so the replacements have to capture it by value.
    const auto system = FileWriteCalls::system();
    change (calls, system);
    return calls;
}

struct WriteFault
{
    const char* name;
    // Builds the calls anew on request, so that a fault with a running count starts from zero.
    std::function<FileWriteCalls()> calls;
    bool succeeds;
    const char* reason; // a part of the reason given, for a failure
};
} // namespace

// The writer of every file the user takes away: under each fault the old file must stay as it
// was, no half-written file may be left beside it, and the reason must be given.
TEST (SafeFileWriter, AFaultyWriteLeavesTheOldFileAndSaysWhy)
{
    const WriteFault faults[] = {
        { "writes come back short (7 bytes a call)",
          []
          {
              return callsWhere (
                  [] (FileWriteCalls& calls, const FileWriteCalls& system)
                  {
                      // At 7 bytes a call the 10000 bytes need at least 1429 calls (1428 x 7 =
                      // 9996), so the writer must go on from where each call stopped.
                      calls.write = [system] (int h, const void* d, std::int64_t n)
                      { return system.write (h, d, std::min<std::int64_t> (n, 7)); };
                  });
          },
          true, "" },
        { "the disk fills after 4096 bytes",
          []
          {
              // Shared, because copying a std::function copies its captures, and the copies must
              // still count towards one total.
              auto written = std::make_shared<std::int64_t> (0);
              return callsWhere (
                  [written] (FileWriteCalls& calls, const FileWriteCalls& system)
                  {
                      calls.write = [system, written] (int h, const void* d, std::int64_t n) -> std::int64_t
                      {
                          // As on a real disk, the bytes that fit are taken first: a request for
                          // 10000 gets 4096, and only the call after it fails with ENOSPC.
                          if (*written >= 4096)
                          {
                              errno = ENOSPC;
                              return -1;
                          }
                          const auto taken = system.write (h, d, std::min<std::int64_t> (n, 4096 - *written));
                          *written += taken;
                          return taken;
                      };
                  });
          },
          false, std::strerror (ENOSPC) },
        { "a write takes nothing and says no error",
          []
          {
              // Zero is neither progress nor an error. A loop that simply tried again would never
              // end, and errno says nothing, so the writer needs a reason of its own.
              return callsWhere ([] (FileWriteCalls& calls, const FileWriteCalls&)
                                 { calls.write = [] (int, const void*, std::int64_t) -> std::int64_t { return 0; }; });
          },
          false, "took no more bytes" },
        { "a write says it took bytes that never reach the file",
          []
          {
              // Every call claims success, so the loss shows only when the written file itself is
              // measured. The 10000 in the reason is the size of `contents` below.
              return callsWhere ([] (FileWriteCalls& calls, const FileWriteCalls&)
                                 { calls.write = [] (int, const void*, std::int64_t n) { return n; }; });
          },
          false, "of 10000 bytes were written" },
        { "the close fails (a network disk reports its error there)",
          []
          {
              return callsWhere (
                  [] (FileWriteCalls& calls, const FileWriteCalls& system)
                  {
                      calls.close = [system] (int h)
                      {
                          // The real handle is closed first so that it does not leak. errno is set
                          // after that, because the real close may change it.
                          system.close (h);
                          errno = EIO;
                          return -1;
                      };
                  });
          },
          false, std::strerror (EIO) },
    };

    for (const auto& fault : faults)
    {
        // A new folder for each fault, so that the counts below see only what this fault left.
        const auto folder = makeUniqueTemporaryFolder ("tonescribe-writer");
        const auto target = folder.getChildFile ("take.mid");
        ASSERT_TRUE (target.replaceWithText ("the old file"));
        // More than the 4096 bytes the full disk takes, so that fault strikes in the middle of the
        // contents.
        const auto contents = bytesOf (10000, 'x');

        const auto result = replaceFileSafely (target, contents.getData(), contents.getSize(), fault.calls());

        EXPECT_EQ (result.wasOk(), fault.succeeds) << fault.name << ": " << result.getErrorMessage();
        juce::MemoryBlock after;
        target.loadFileAsData (after);
        if (fault.succeeds)
        {
            EXPECT_EQ (after, contents) << fault.name;
        }
        else
        {
            EXPECT_EQ (after.toString(), "the old file") << fault.name;
            EXPECT_TRUE (result.getErrorMessage().contains (fault.reason)) << fault.name << ": " << result.getErrorMessage();
        }
        // Only the target itself may remain. Hidden files are not counted here, so names with a
        // leading dot are looked for separately below.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1)
            << fault.name;
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << fault.name << ": a part file is left";
        folder.deleteRecursively();
    }
}

TEST (SafeFileWriter, AFullDiskLeavesTheOldFileAndNoEmptyOne)
{
    SmallFileSystem disk (64);
    if (! disk.available())
        GTEST_SKIP() << "cannot mount a small file system here (needs root on Linux)";
    const auto target = disk.root().getChildFile ("take.notes.json");
    ASSERT_TRUE (replaceFileSafely (target, std::string ("{\"notes\": []}\n")).wasOk());
    const auto fresh = disk.root().getChildFile ("fresh.mid");

    // The 12000 bytes do not fit into the 4096 left free, so the write fails after it has begun.
    disk.leaveFree (4096);
    const auto big = bytesOf (12000, 'n');
    const auto failed = replaceFileSafely (target, big.getData(), big.getSize());
    EXPECT_TRUE (failed.failed());
    EXPECT_TRUE (failed.getErrorMessage().contains (std::strerror (ENOSPC))) << failed.getErrorMessage();
    EXPECT_EQ (target.loadFileAsString(), "{\"notes\": []}\n");
    // This target has no old file, so the failed write must leave no file at all.
    EXPECT_FALSE (replaceFileSafely (fresh, big.getData(), big.getSize()).wasOk());
    EXPECT_FALSE (fresh.exists()) << "a failed write must not leave an empty file";

    // A group is written whole or not at all: the small file fits, the large one does not.
    const auto group = replaceFilesTogether ({ { fresh, bytesOf (100, 'm') }, { target, big } });
    // The file that fits comes first in the list. Putting it in place before the second was
    // written would leave it behind when that one fails.
    EXPECT_TRUE (group.failed());
    EXPECT_FALSE (fresh.exists());
    EXPECT_EQ (target.loadFileAsString(), "{\"notes\": []}\n");
    EXPECT_EQ (disk.root().findChildFiles (juce::File::findFiles, false, ".*").size(), 0);

    // The same write now goes through, although the attempts before it failed on this disk.
    disk.leaveFree (64 * 1024);
    EXPECT_TRUE (replaceFileSafely (target, big.getData(), big.getSize()).wasOk());
    EXPECT_EQ (target.getSize(), 12000);
}

TEST (SafeFileWriter, AFolderInTheWayIsNamed)
{
    const auto folder = makeUniqueTemporaryFolder ("tonescribe-writer");
    const auto target = folder.getChildFile ("take.mid");
    ASSERT_TRUE (target.createDirectory());
    const auto result = replaceFileSafely (target, std::string ("MThd"));
    EXPECT_EQ (result.getErrorMessage(), "a folder of that name is in the way");
    EXPECT_TRUE (target.isDirectory());
    folder.deleteRecursively();
}

// Two runs writing the same names into one folder at once: each name pair must come from one of
// them. Many rounds, for the renames of the two runs to interleave.
TEST (SafeFileWriter, GroupsWrittenAtOnceIntoOneFolderAreNeverMixed)
{
    const auto folder = makeUniqueTemporaryFolder ("tonescribe-writer");
    const auto midi = folder.getChildFile ("take_TSTranscription.mid");
    const auto json = folder.getChildFile ("take.notes.json");
    int mixed = 0;
    for (int round = 0; round < 300; ++round)
    {
        std::atomic<int> ready { 0 };
        const auto writer = [&] (char value)
        {
            ++ready;
            // Both threads wait until the other has arrived, so that their writes start as close
            // together as possible.
            while (ready < 2)
                std::this_thread::yield();
            EXPECT_TRUE (replaceFilesTogether ({ { midi, bytesOf (64, value) }, { json, bytesOf (64, value) } }).wasOk());
        };
        std::thread a (writer, 'a'), b (writer, 'b');
        a.join();
        b.join();
        juce::MemoryBlock midiBytes, jsonBytes;
        midi.loadFileAsData (midiBytes);
        json.loadFileAsData (jsonBytes);
        // Each run fills both files with its own letter, so unequal contents mean one file from
        // each run. Which run ends up on disk is left open.
        if (midiBytes != jsonBytes)
            ++mixed;
    }
    EXPECT_EQ (mixed, 0);
    folder.deleteRecursively();
}
