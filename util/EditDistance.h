#ifndef ZARVO_UTIL_EDITDISTANCE_H
#define ZARVO_UTIL_EDITDISTANCE_H

// The distance between two words that messages use to name what a user
// probably meant ("did you mean OPTIONAL?"): insertions, deletions,
// substitutions and swaps of two neighbouring letters, each one edit
// (optimal string alignment); bytes are compared exactly, so a caller that
// ignores case lower-cases both words first. Stateless; any thread.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

inline size_t getEditDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<size_t>> distances(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    for (size_t i = 0; i <= a.size(); ++i)
        distances[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        distances[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            distances[i][j] = std::min({ distances[i - 1][j] + 1, distances[i][j - 1] + 1, distances[i - 1][j - 1] + cost });
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                distances[i][j] = std::min(distances[i][j], distances[i - 2][j - 2] + 1);
        }
    return distances[a.size()][b.size()];
}

// The distance of the word from the candidate when the word may be a slip
// of it: one or two edits (one for a candidate of up to four letters, where
// two would match nearly anything), but not the candidate itself; 0 when it
// is none.
inline size_t getSlipDistance(std::string_view word, std::string_view candidate) {
    // Lengths further apart than that are never close.
    if (word.size() > candidate.size() + 2 || candidate.size() > word.size() + 2)
        return 0;
    const size_t distance = getEditDistance(word, candidate);
    return distance <= (candidate.size() <= 4 ? 1u : 2u) ? distance : 0;
}

#endif // ZARVO_UTIL_EDITDISTANCE_H
