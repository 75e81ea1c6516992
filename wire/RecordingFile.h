// The file a recording goes to: a regular file of its own (a symbolic link is followed), opened
// without waiting and locked exclusively before anything of it changes, so that a second program
// that records to it is refused instead of spoiling it; and the naming of a new recording in a
// folder, which never replaces a file. Plain C++.
#pragma once

#include <cstdint>
#include <string>

struct RecordingFailure
{
    enum Stage { Opening, Writing };
    Stage stage = Opening;
    std::string path; // the file (or the folder that could not be made)
    // The system's error number; 0 while nothing failed, and for a file refused by the recorder
    // itself (not a regular file, or held by another recorder).
    int error = 0;
    std::string reason; // for the operator, UTF-8
    // What ended a recording that was writing.
    enum Cause {
        SystemError, // error says why
        FileRemoved, // the file lost its name (removed or moved away)
        FileReplaced, // its name now stands for another file
        WriterKilled, // the record writer was ended by signal
        WriterFailed, // the record writer could not start, or ended otherwise (status)
    };
    Cause cause = SystemError;
    int signal = 0;
    int status = 0;
    // Records taken that are not in the file.
    std::uint64_t lost = 0;
};

// A failure at stage with path: reason, or else the system's reason for error (SystemReason).
RecordingFailure FailureOf(RecordingFailure::Stage stage, const std::string &path, int error,
                           const std::string &reason = std::string());

// Opens the regular file at path, or creates it, locks it and empties it. Nothing waits: a named
// pipe without a reader, a device or a file that another recorder holds is refused at once. The
// descriptor, or -1 with failure set.
int OpenRecordingFile(const std::string &path, RecordingFailure &failure);

// Creates a new file in folder, which is made when missing: stem + ".pcap", or when a file of
// that name exists stem + "-2.pcap", stem + "-3.pcap" and so on up to attempts names, and locks
// it. path is the file made or the one tried last (the folder when it could not be made). The
// descriptor, or -1 with failure set.
int CreateRecordingFile(const std::string &folder, const std::string &stem, int attempts,
                        std::string &path, RecordingFailure &failure);
