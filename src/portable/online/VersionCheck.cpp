#include "portable/online/VersionCheck.h"

#include "keloCore/Array.h"

#include <algorithm>

int VersionCheck::compareVersionNumbers(const kelo::String& a, const kelo::String& b) {
    const kelo::String dot(".");
    const kelo::Array partsA = a.isNull() ? kelo::Array() : a.components(dot);
    const kelo::Array partsB = b.isNull() ? kelo::Array() : b.components(dot);
    const kelo::CFIndex countA = partsA.isNull() ? 0 : partsA.count();
    const kelo::CFIndex countB = partsB.isNull() ? 0 : partsB.count();
    for (kelo::CFIndex i = 0; i < std::max(countA, countB); ++i) {
        const int valueA = i < countA ? partsA.at<kelo::String>(i).intValue() : 0;
        const int valueB = i < countB ? partsB.at<kelo::String>(i).intValue() : 0;
        if (valueA != valueB) return valueA - valueB;
    }
    return 0;
}
