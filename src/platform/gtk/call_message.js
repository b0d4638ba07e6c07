// Run by the program itself, in the script context where a page call's message arrives (the
// native side's own, which no page reaches): what of a message to convert, worked out without
// converting any of it. Made once with the program's limits, in UTF-16 units:
//   (function (longest, whole, beginning) {...})(...) -> function (message)
// The function answers null for a message longer than `longest` or one without the NUL that ends
// its address, the message's length when it is to be converted whole (it is at most `whole`
// long, or has no more than `beginning` units after its address), or else the message's
// beginning: its address, the NUL and `beginning` units of the call's text, enough to name the
// command. Strings are sliced without being copied.
(function (longest, whole, beginning) {
  'use strict';
  return function (message) {
    if (message.length > longest) return null;
    if (message.length <= whole) return message.length;
    const nul = message.indexOf('\u0000');
    if (nul < 0) return null;
    const end = nul + 1 + beginning;
    return end >= message.length ? message.length : message.slice(0, end);
  };
})
