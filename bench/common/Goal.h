#pragma once

// The goals of a benchmark and their verdicts. Every figure that has a goal is judged where it is printed: the
// goal column reads e.g. "<= 1.2x met" or "<= 1.2x **MISSED**". At the end the benchmark prints one line
//
//     goals: 5 met, 1 missed
//
// (followed by the measures that missed) and ends with the status Finish() gives: 0 when every goal was met,
// 1 when one was missed. A benchmark that cannot measure ends non-zero without that line.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

enum class GoalKind {
    RatioAtMost, // product / reference <= limit (times: at most 1.2x the reference's time)
    RatioAtLeast, // product / reference >= limit (rates: at least 0.95x the reference's throughput)
    DifferenceAtMost, // product - reference <= limit, in the figures' own unit
};

struct Goal
{
    GoalKind kind = GoalKind::RatioAtMost;
    double limit = 0;
    std::string unit; // the unit of a difference ("MiB", "ms"); unused for ratios

    static Goal RatioAtMost(double limit) { return {GoalKind::RatioAtMost, limit, {}}; }
    static Goal RatioAtLeast(double limit) { return {GoalKind::RatioAtLeast, limit, {}}; }
    static Goal DifferenceAtMost(double limit, std::string unit) { return {GoalKind::DifferenceAtMost, limit, unit}; }

    // Whether the product's figure against the reference's meets the goal. A ratio with a reference of zero (or
    // a figure that is not a number) never does.
    bool Met(double product, double reference) const
    {
        switch (kind) {
        case GoalKind::RatioAtMost:
            return reference > 0 && std::isfinite(product) && product / reference <= limit;
        case GoalKind::RatioAtLeast:
            return reference > 0 && std::isfinite(product) && product / reference >= limit;
        case GoalKind::DifferenceAtMost:
            return std::isfinite(product) && std::isfinite(reference) && product - reference <= limit;
        }
        return false;
    }

    // The goal as the tables show it: "<= 1.2x", ">= 0.95x", "<= 16 MiB apart".
    std::string Text() const
    {
        char text[64];
        switch (kind) {
        case GoalKind::RatioAtMost:
            std::snprintf(text, sizeof text, "<= %gx", limit);
            break;
        case GoalKind::RatioAtLeast:
            std::snprintf(text, sizeof text, ">= %gx", limit);
            break;
        case GoalKind::DifferenceAtMost:
            std::snprintf(text, sizeof text, "<= %g %s apart", limit, unit.c_str());
            break;
        }
        return text;
    }
};

// The verdicts of one run of a benchmark.
class GoalBoard
{
public:
    // Judges one figure against its goal and remembers the verdict; gives the text of the goal column.
    std::string Judge(const std::string &measure, double product, double reference, const Goal &goal)
    {
        const bool met = goal.Met(product, reference);
        (met ? m_met : m_missed).push_back(measure);
        return goal.Text() + (met ? " met" : " **MISSED**");
    }

    bool AllMet() const { return m_missed.empty(); }

    // Prints the closing "goals:" line and the measures that missed; gives the benchmark's exit status.
    int Finish() const
    {
        std::printf("\ngoals: %zu met, %zu missed\n", m_met.size(), m_missed.size());
        for (const std::string &measure : m_missed)
            std::printf("  missed: %s\n", measure.c_str());
        std::fflush(stdout);
        return m_missed.empty() ? 0 : 1;
    }

private:
    std::vector<std::string> m_met;
    std::vector<std::string> m_missed;
};
