/*
 * Keeps a group's sort criteria in order, with the primary one first. Setting a primary removes
 * any earlier copy first, so each criterion appears only once.
 */
#include "portable/presentation/SortOptions.h"

#include <algorithm>

void SortOptions::setPrimaryCriterium(int32_t criterium) {
    removeCriterium(criterium);
    _criteria.insert(_criteria.begin(), criterium);
}

bool SortOptions::primaryCriterium(int32_t& out) const {
    if (_criteria.empty()) return false;
    out = _criteria.front();
    return true;
}

void SortOptions::removeCriterium(int32_t criterium) {
    // Removes every copy, and does nothing when the criterion is absent.
    _criteria.erase(std::remove(_criteria.begin(), _criteria.end(), criterium), _criteria.end());
}
