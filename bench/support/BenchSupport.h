#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// What the benchmarks share: process figures, child processes with their own resource
// use, medians.
namespace Bench {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), -1 if unreadable.
long StatusKiB(const char* field);
// Starts the peak ("VmHWM:") of this process anew from its resident memory now.
void ResetPeak();
// User plus system CPU time of this process so far.
double CpuSeconds();
double Median(std::vector<double> values);

struct ChildResult {
    bool finished = false; // false: killed at the time limit
    int exitCode = -1;
    double seconds = 0;    // wall time from start to exit
    double cpuSeconds = 0; // the child's user plus system time
    long peakKiB = 0;      // the child's peak resident memory
    QByteArray output;     // its standard output
};

// Runs a program to its end (or kills it after limitSeconds), with its standard output
// captured and its standard error passed through.
ChildResult RunChild(const QString& program, const QStringList& arguments, double limitSeconds);

// Lines "key value" printed by a child, as a map-like lookup.
double Figure(const QByteArray& output, const QByteArray& key, double fallback = -1);

} // namespace Bench
