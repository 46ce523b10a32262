#pragma once

#include "keloCore/CFObject.h"
#include "keloCore/String.h"

// The marker that processing puts at the start of a track's comment:
// "Adjusted by Sonello MM/dd/yyyy HH:mm:ss" and a line feed, in local time.
// These functions only transform strings; reading and writing the comment
// is the business of the jobs.

// Whether the comment holds a marker, and the range it occupies: the marker
// text, as much of the date as is there, and the line ends that follow.
// Not found: false, range.location is kCFNotFound.
bool findAdjustedCommentInString(const kelo::String& comment, kelo::CFRange& range);

// Removes the marker; returns whether there was one. The text around it stays.
bool removeAdjustedCommentFromString(kelo::String& comment);

// Puts a marker with the current date and time at the start of the comment,
// or in place of the first marker already there.
void addAdjustedCommentToString(kelo::String& comment);

// Changes the comment so that it differs from before while looking the same:
// removes a trailing invisible character (U+0001, tab, line feed, carriage
// return, blank, no-break space) or else appends a line feed.
void slightlyModifyComment(kelo::String& comment);
