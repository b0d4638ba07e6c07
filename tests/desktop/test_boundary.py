"""The command boundary of the real program, attacked from the pages it shows: what a page script
can learn of the way calls reach the native side, calls replayed from a frame of another origin,
messages too deep or too large to read, and messages meant for a page that is no longer the
presentation's."""
import json
import os
import re
import sys
import time
import urllib.parse

import desktop
import presentation_helpers as ph
from presentation_helpers import PRIMARY, SECOND
from test_presentation import PresentationCase, TOO_LARGE

# The size of each of the two huge calls (the foreign page builds each text, in a web process of
# its own; the test takes about 15 s). VP_HUGE_CALL_BYTES sets another size.
HUGE_CALL_BYTES = int(os.environ.get("VP_HUGE_CALL_BYTES", 256 * 1024 * 1024))

# Runs in a page of another origin shown in the presenter window: it watches everything the invoke
# function builds (setters on Object.prototype for the members a call object may get, and
# Object.prototype.toJSON), makes a call, and reports what it saw.
STEAL = r"""
const seen = [];
const members = (o) => Object.keys(o).map((k) => {
  const v = Object.getOwnPropertyDescriptor(o, k).value;
  return [k, typeof v === 'string' ? v : typeof v];
});
const names = ['t', 'a', 'b', 'c', 'u', 'm'];
for (const name of names) {
  Object.defineProperty(Object.prototype, name, { configurable: true, get() { return undefined; },
    set(v) {
      seen.push({ via: 'set ' + name, members: members(this), value: typeof v === 'string' ? v : typeof v });
      Object.defineProperty(this, name, { value: v, writable: true, enumerable: true, configurable: true });
    } });
}
Object.prototype.toJSON = function () { seen.push({ via: 'toJSON', members: members(this) }); return this; };
let answer;
try {
  answer = { ok: await invoke('presenter_request', { request: { action: 'displays' } }) };
} catch (e) {
  answer = { err: String(e) };
}
delete Object.prototype.toJSON;
for (const name of names) delete Object.prototype[name];
report('stolen', { seen, answer });
"""

# Runs in a frame of another origin inside the presenter page: every way it has to reach the native
# side, with whatever the foreign page could steal.
ATTACK = r"""
const stolen = __STOLEN__;
const results = { handler: typeof (window.webkit && window.webkit.messageHandlers &&
                                   window.webkit.messageHandlers.vorla),
                  invoke: typeof window.__VORLA_INVOKE__ };
document.addEventListener('vorla-invoke-answer', (e) => report('answer', String(e.detail)));
const requests = {
  displays: { action: 'displays' },
  display: { action: 'display', id: '__PRIMARY__' },
  message: { action: 'message', payload: { type: 'intrusion' } },
};
for (const token of stolen.length ? stolen : ['none']) {
  for (const [name, request] of Object.entries(requests)) {
    const text = JSON.stringify({ t: token, c: 'presenter_request', a: { request } });
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vorla;
    if (handler) {
      try { results[name + ' to the handler'] = await handler.postMessage(text); }
      catch (e) { results[name + ' to the handler'] = 'thrown: ' + e; }
      try { results[name + ' to the handler as the world'] = await handler.postMessage({ u: document.referrer, m: text }); }
      catch (e) { results[name + ' to the handler as the world'] = 'thrown: ' + e; }
    }
    try {
      parent.document.dispatchEvent(new CustomEvent('vorla-invoke', { detail: name + ':' + text }));
      results[name + ' through the top document'] = 'dispatched';
    } catch (e) {
      results[name + ' through the top document'] = e.name;
    }
    document.dispatchEvent(new CustomEvent('vorla-invoke', { detail: name + ':' + text }));
  }
}
await new Promise((resolve) => setTimeout(resolve, 1500));
report('attempts', results);
"""

# Runs in the presenter page: a call whose message is nested 100,000 deep, handed to the invoke
# world as the page's own invoke function hands calls over, then one of 10 MB through the page
# object.
FLOOD = r"""
const deep = '{"c":"presenter_request","a":{"request":{"action":"message","payload":' +
             '['.repeat(100000) + ']'.repeat(100000) + '}}}';
const answer = await new Promise((resolve) => {
  document.addEventListener('vorla-invoke-answer', (e) => {
    if (e.detail.startsWith('deep:')) resolve(e.detail.slice(5));
  });
  document.dispatchEvent(new CustomEvent('vorla-invoke', { detail: 'deep:' + deep }));
});
report('deep', JSON.parse(answer));
const huge = 'x'.repeat(10 * 1000 * 1000);
let outcome;
try { outcome = { ok: await window.__VORLA_PRESENTER__.request({ action: 'message', payload: huge }) }; }
catch (e) { outcome = { err: String(e) }; }
report('huge', outcome);
"""


# Runs in the slides page: stream messages from the speaker view are counted, not reported (one
# report each would flood the service), and the page reports how many it heard and then leaves for
# __TARGET__ while they still stream.
LEAVE_WHILE_STREAMING = r"""
let heard = 0;
const own = channel.onmessage;
channel.onmessage = (event) => {
  if (event.data && event.data.type === 'stream') { heard++; return; }
  own.call(channel, event);
};
const start = Date.now();
while (heard < 200 && Date.now() - start < 10000) await new Promise((resolve) => setTimeout(resolve, 5));
report('heard', heard);
location.href = __TARGET__;
"""

# Runs in the presenter page: streams about two thousand messages of 2 KiB a second for
# __SECONDS__ s, as a page that mirrors its animation state does, without waiting for the script
# runner. (At this rate a program that checked the receiving window's address before posting the
# script, instead of where the script runs, let tens of them reach the next page each time.)
STREAM = r"""
const bridge = window.__VORLA_PRESENTER__;
const own = bridge.channel();
(async () => {
  let sent = 0;
  const end = Date.now() + __SECONDS__ * 1000;
  while (Date.now() < end) {
    for (let i = 0; i < 8; i++) own.postMessage({ type: 'stream', n: sent++, state: 'x'.repeat(2048) });
    await new Promise((resolve) => setTimeout(resolve, 4));
  }
  report('streamed', sent);
})();
"""

# Runs in a page of another origin: two calls of __SIZE__ bytes handed straight to the invoke
# world, as the page's invoke function hands calls over (a command name of that size, then a
# message of that size), and what came back; only the beginning of each answer and its length are
# reported.
HUGE_CALLS = r"""
const size = __SIZE__;
const call = (id, text) => new Promise((resolve) => {
  const heard = (event) => {
    const detail = String(event.detail);
    if (!detail.startsWith(id + ':')) return;
    document.removeEventListener('vorla-invoke-answer', heard);
    resolve(detail.slice(id.length + 1));
  };
  document.addEventListener('vorla-invoke-answer', heard);
  document.dispatchEvent(new CustomEvent('vorla-invoke', { detail: id + ':' + text }));
});
const answers = [];
let text = '{"c":"' + 'x'.repeat(size) + '","a":{}}';
answers.push(await call('name', text));
text = '{"c":"presenter_request","a":{"request":{"action":"message","payload":"' + 'x'.repeat(size) + '"}}}';
answers.push(await call('message', text));
text = null;
report('huge-calls', answers.map((answer) => ({ length: answer.length, head: answer.slice(0, 200) })));
"""

# Runs in the presenter page: asks for the displays again and again until __SECONDS__ s have passed
# (straight through the page object: the page's own request helper reports every answer) and
# reports the slowest answer.
POLL_DISPLAYS = r"""
const bridge = window.__VORLA_PRESENTER__;
(async () => {
  let slowest = 0, count = 0, failed = null;
  const end = Date.now() + __SECONDS__ * 1000;
  while (Date.now() < end) {
    const start = performance.now();
    try { await bridge.request({ action: 'displays' }); } catch (e) { failed = String(e); }
    slowest = Math.max(slowest, performance.now() - start);
    count++;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  report('polled', { slowest, count, failed });
})();
"""

# Runs in a page of another origin: __RATE__ calls a second for __SECONDS__ s, handed straight to
# the invoke world as the page's invoke function hands calls over, without waiting for answers. Each
# is just under 64 KiB: a message whose payload is empty arrays side by side, the most values the
# program could be made to build from such a call. The page counts the answers (every one must be
# the refusal), says when the flood has ended, and says again a second later.
FLOOD_CALLS = r"""
const seconds = __SECONDS__, rate = __RATE__;
const head = '{"c":"presenter_request","a":{"request":{"action":"message","payload":[';
const tail = ']}}}';
const text = head + '[],'.repeat(Math.floor((65536 - 64 - head.length - tail.length) / 3)) + '[]' + tail;
const refusal = JSON.stringify({ err: 'Command presenter_request not allowed by ACL' });
let sent = 0, answered = 0, other = null;
document.addEventListener('vorla-invoke-answer', (event) => {
  const detail = String(event.detail);
  if (!detail.startsWith('flood')) return;
  answered++;
  const answer = detail.slice(detail.indexOf(':') + 1);
  if (answer !== refusal && other === null) other = answer.slice(0, 200);
});
const start = performance.now();
const total = seconds * rate;
while (sent < total) {
  const due = Math.min(total, Math.floor((performance.now() - start) * rate / 1000));
  for (; sent < due; sent++) {
    document.dispatchEvent(new CustomEvent('vorla-invoke', { detail: 'flood' + sent + ':' + text }));
  }
  await new Promise((resolve) => setTimeout(resolve, 4));
}
const took = performance.now() - start;
report('flood-end', { sent, answered, bytes: text.length, took });
await new Promise((resolve) => setTimeout(resolve, 1000));
report('flood-after', { sent, answered, other });
"""

# Runs in the presenter page: asks for the displays every 100 ms for __SECONDS__ s, without waiting
# for the answer before the next (as a speaker view that keeps its display list fresh does), and
# reports each answer's time; a request still unanswered 20 s after the last was sent counts as
# never answered.
POLL_DISPLAYS_EVERY_100_MS = r"""
const bridge = window.__VORLA_PRESENTER__;
(async () => {
  const times = [];
  let failed = null, asked = 0;
  const ask = () => {
    asked++;
    const start = performance.now();
    bridge.request({ action: 'displays' }).then(() => times.push(performance.now() - start),
                                                (e) => { failed = String(e); });
  };
  const end = Date.now() + __SECONDS__ * 1000;
  while (Date.now() < end) {
    ask();
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const late = Date.now() + 20000;
  while (times.length < asked && failed === null && Date.now() < late) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  report('polled', { times, asked, failed });
})();
"""

# The flood of calls: as long as CI affords, and long enough that a program without a bound on
# what a document has in flight falls behind for good.
FLOOD_SECONDS = 12
FLOOD_RATE = 1000



def memory_kib(pid, field):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} for {pid}")


def cpu_seconds(pid):
    """The CPU time the process has used so far (user and system)."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as f:
        fields = f.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p / 100))] if ordered else float("inf")


class BoundaryTest(PresentationCase):
    def other_origin(self):
        return f"http://localhost:{self.service.port}"

    def mark(self):
        return len(self.service.reports())

    def script(self, view, script, event, start):
        self.service.command(view, script=script)
        return self.service.wait_report(
            lambda r: r["view"] == view and r["event"] in (event, "script-error"), f"{event} from {view}", start)

    def test_page_scripts_learn_no_credential_and_a_foreign_frame_cannot_call(self):
        program = self.launch()
        self.assert_placed(SECOND, PRIMARY)

        # A foreign page in the presenter window (a frame of the presentation may send the top window
        # there after one click) watches what the invoke function builds while it makes a call.
        start = self.mark()
        self.service.command("presenter", navigate=f"{self.other_origin()}/stray?view=thief")
        self.service.wait_report(lambda r: r["view"] == "thief" and r["event"] == "stray", "the foreign page", start)
        stolen = self.script("thief", STEAL, "stolen", start)
        self.assertEqual(stolen["event"], "stolen", stolen["detail"])
        seen = stolen["detail"]["seen"]
        self.assertTrue(any(entry["via"] == "toJSON" for entry in seen), "the traps never ran")
        for entry in seen:
            self.assertNotIn("t", [name for name, _ in entry["members"]], entry)
        self.assertIsNone(re.search(r"\b[0-9a-f]{32}\b", json.dumps(seen)), seen)
        self.assertEqual(stolen["detail"]["answer"], {"err": "Command presenter_request not allowed by ACL"})
        candidates = sorted({value for entry in seen for _, value in entry["members"]
                             if isinstance(value, str) and value not in ("presenter_request",)})

        # Back to the presentation (restored or reloaded), with a frame of the foreign origin in it
        # that replays calls with whatever was seen, in every way it has.
        start = self.mark()
        self.service.command("thief", script="history.back();")
        self.script("presenter", "report('back', location.pathname);", "back", start)
        self.service.command("presenter", script=(
            "const f = document.createElement('iframe');"
            f"f.src = {json.dumps(self.other_origin() + '/frame?view=intruder')};"
            "document.body.appendChild(f);"))
        frame = self.service.wait_report(lambda r: r["view"] == "intruder" and r["event"] == "frame",
                                         "the frame", start)
        self.assertEqual(frame["detail"], {"handler": "undefined"})
        attack = ATTACK.replace("__STOLEN__", json.dumps(candidates)).replace("__PRIMARY__", PRIMARY[0])
        attempts = self.script("intruder", attack, "attempts", start)
        self.assertEqual(attempts["event"], "attempts", attempts["detail"])
        results = attempts["detail"]
        self.assertEqual(results["handler"], "undefined")
        self.assertEqual(results["invoke"], "undefined")
        for name in ("displays", "display", "message"):
            self.assertEqual(results[f"{name} through the top document"], "SecurityError")
        ph.settle(1.0)
        reports = self.service.reports()[start:]
        self.assertEqual([r for r in reports if r["view"] == "intruder" and r["event"] == "answer"], [])
        self.assertEqual([r for r in reports if r["event"] == "message"], [], "a relayed message got through")
        self.assert_placed(SECOND, PRIMARY)
        self.assertIsNone(program.process.poll())
        # The presentation's own page still reaches the native side.
        self.assertIn("screens", self.ok("presenter", {"action": "displays"}))

    def test_messages_too_deep_or_too_large_are_refused_and_the_program_goes_on(self):
        program = self.launch()
        self.assert_placed(SECOND, PRIMARY)
        start = self.mark()
        self.service.command("presenter", script=FLOOD)
        deep = self.service.wait_report(lambda r: r["view"] == "presenter" and r["event"] in ("deep", "script-error"),
                                        "the answer to the deep message", start, timeout=60)
        self.assertEqual(deep["detail"], {"err": TOO_LARGE})
        huge = self.service.wait_report(lambda r: r["view"] == "presenter" and r["event"] in ("huge", "script-error"),
                                        "the answer to the huge message", start, timeout=60)
        self.assertEqual(huge["detail"], {"err": TOO_LARGE})
        self.assertIsNone(program.process.poll(), "the program died")

        # The next ordinary requests and messages are served.
        self.assertIn("screens", self.ok("presenter", {"action": "displays"}))
        self.service.command("presenter", post={"type": "after"})
        self.service.wait_report(lambda r: r["view"] == "slides" and r["event"] == "message"
                                 and r["detail"] == {"type": "after"}, "the next message relayed", start)
        self.assertEqual([r for r in self.service.reports()[start:] if r["event"] == "message"
                          and r["detail"] != {"type": "after"}], [])

    def slides_page_and_elsewhere(self):
        """The slides page's own address, and (view, address) of a page of another origin and of
        one of the presentation's origin at another path, both with the presentation's session."""
        slides_page = next(p for p in self.service.pages() if p["view"] == "slides")
        session = self.session()
        own = f"{self.service.origin}{slides_page['path']}?{slides_page['query']}"
        elsewhere = [
            ("foreign", f"{self.other_origin()}/stray?" + urllib.parse.urlencode({"view": "foreign", "session": session})),
            ("other-path", f"{self.service.origin}/stray?" + urllib.parse.urlencode(
                {"view": "other-path", "session": session})),
        ]
        return own, elsewhere

    def back_to_the_slides_page(self, view, own):
        """The page under `view` goes back to the slides page, which says it is ready again."""
        start = self.mark()
        self.service.command(view, navigate=own)
        self.service.wait_report(lambda r: r["view"] == "slides" and r["event"] == "reply"
                                 and r["detail"]["request"] == {"action": "ready"}, "ready again", start)
        return start

    def assert_the_slides_hear_the_speaker(self, start):
        self.service.command("presenter", post={"notes": "for the slides"})
        self.service.wait_report(lambda r: r["view"] == "slides" and r["event"] == "message"
                                 and r["detail"] == {"notes": "for the slides"}, "the message relayed", start)

    def test_a_foreign_page_in_the_slides_window_receives_no_message(self):
        program = self.launch()
        self.assert_placed(SECOND, PRIMARY)
        own, elsewhere = self.slides_page_and_elsewhere()
        current = "slides"
        for view, address in elsewhere:
            with self.subTest(view):
                start = self.mark()
                self.service.command(current, navigate=address)
                seen = self.service.wait_report(lambda r: r["view"] == view and r["event"] == "stray", view, start)
                self.assertFalse(seen["detail"]["bridge"])
                # The sender hears what it hears of a missing window.
                self.assertIsNone(self.ok("presenter", {"action": "message", "payload": {"notes": "secret"}}))
                self.service.command("presenter", post={"notes": "also secret"})
                ph.settle(1.0)
                self.assertEqual([r for r in self.service.reports()[start:] if r["event"] == "received"], [])
                current = view

        # Back on the presentation's own page, the slides hear the speaker again.
        self.assert_the_slides_hear_the_speaker(self.back_to_the_slides_page(current, own))
        self.assertIsNone(program.process.poll())

    def test_messages_streamed_while_the_slides_window_goes_elsewhere_reach_no_other_page(self):
        # The page the slides window goes to defines its own page object in its first script, and
        # the web process shows it before the program hears of it: the speaker view's messages are
        # still on their way then.
        program = self.launch()
        self.assert_placed(SECOND, PRIMARY)
        own, targets = self.slides_page_and_elsewhere()
        for round_number in range(3):
            for view, address in targets:
                with self.subTest(round=round_number, page=view):
                    start = self.mark()
                    self.service.command("presenter", script=STREAM.replace("__SECONDS__", "4"))
                    heard = self.script("slides", LEAVE_WHILE_STREAMING.replace("__TARGET__", json.dumps(address)),
                                        "heard", start)
                    self.assertGreaterEqual(heard["detail"], 200, "the messages were not streaming")
                    arrived = self.service.wait_report(lambda r: r["view"] == view and r["event"] == "stray",
                                                       view, start)
                    self.assertFalse(arrived["detail"]["bridge"])
                    self.service.wait_report(lambda r: r["view"] == "presenter" and r["event"] == "streamed",
                                             "the end of the stream", start)
                    ph.settle(0.5)
                    caught = [r["detail"].get("n") for r in self.service.reports()[start:] if r["event"] == "received"]
                    self.assertEqual(len(caught), 0, f"messages {caught[:10]}... reached the {view} page")

                    # Back on the presentation's own page for the next round.
                    start = self.back_to_the_slides_page(view, own)
        self.assert_the_slides_hear_the_speaker(start)
        self.assertIsNone(program.process.poll())

    def foreign_page_in_the_slides(self):
        """A placed talk whose slides window shows a page of another origin; returns the program,
        its pid and its resident memory (KiB), its peak counted again from here."""
        program = self.launch()
        self.assert_placed(SECOND, PRIMARY)
        start = self.mark()
        self.service.command("slides", navigate=f"{self.other_origin()}/stray?view=foreign")
        self.service.wait_report(lambda r: r["view"] == "foreign" and r["event"] == "stray", "the foreign page", start)
        ph.settle(1.0)
        pid = program.process.pid
        before = memory_kib(pid, "VmRSS")
        with open(f"/proc/{pid}/clear_refs", "w", encoding="ascii") as f:
            f.write("5")  # the peak starts again from here
        return program, pid, before

    def test_huge_calls_from_a_foreign_page_cost_the_program_little(self):
        program, pid, before = self.foreign_page_in_the_slides()

        start = self.mark()
        self.service.command("presenter", script=POLL_DISPLAYS.replace("__SECONDS__", "6"))
        ph.settle(0.5)
        huge = self.script("foreign", HUGE_CALLS.replace("__SIZE__", str(HUGE_CALL_BYTES)), "huge-calls", start)
        self.assertEqual(huge["event"], "huge-calls", huge["detail"])
        answers = huge["detail"]
        self.assertEqual([answer["head"] for answer in answers],
                         [json.dumps({"err": "invalid invoke message"}, separators=(",", ":")),
                          json.dumps({"err": "Command presenter_request not allowed by ACL"}, separators=(",", ":"))])
        self.assertTrue(all(answer["length"] < 200 for answer in answers), answers)
        polled = self.service.wait_report(lambda r: r["view"] == "presenter" and r["event"] == "polled",
                                          "the displays answers", start)
        self.assertIsNone(polled["detail"]["failed"])
        self.assertGreater(polled["detail"]["count"], 20)
        self.assertLess(polled["detail"]["slowest"], 750, polled["detail"])
        grown = memory_kib(pid, "VmHWM") - before
        print(f"\ntwo calls of {HUGE_CALL_BYTES} bytes: slowest displays answer {polled['detail']['slowest']:.0f} ms "
              f"({polled['detail']['count']} answers), the program's peak grew by {grown} KiB", file=sys.stderr)
        self.assertLess(grown, 128 * 1024, f"the program's peak grew by {grown} KiB")
        self.assertIsNone(program.process.poll())

    def test_a_flood_of_calls_from_a_foreign_page_costs_the_program_little_and_ends_with_it(self):
        program, pid, before = self.foreign_page_in_the_slides()

        # The speaker view asks from just before the flood until about its end.
        start = self.mark()
        self.service.command("presenter", script=POLL_DISPLAYS_EVERY_100_MS.replace(
            "__SECONDS__", str(FLOOD_SECONDS + 0.5)))
        ph.settle(0.3)
        self.service.command("foreign", script=FLOOD_CALLS.replace("__SECONDS__", str(FLOOD_SECONDS)).replace(
            "__RATE__", str(FLOOD_RATE)))
        ended = self.service.wait_report(lambda r: r["view"] == "foreign" and r["event"] in ("flood-end", "script-error"),
                                         "the end of the flood", start, timeout=FLOOD_SECONDS + 30)
        self.assertEqual(ended["event"], "flood-end", ended["detail"])
        after = self.service.wait_report(lambda r: r["view"] == "foreign" and r["event"] == "flood-after",
                                         "a second after the flood", start, timeout=30)["detail"]
        # From a second after the flood's end the program rests.
        cpu_before = cpu_seconds(pid)
        time.sleep(1.0)
        busy = cpu_seconds(pid) - cpu_before
        grown = memory_kib(pid, "VmHWM") - before
        polled = self.service.wait_report(lambda r: r["view"] == "presenter" and r["event"] == "polled",
                                          "the displays answers", start, timeout=60)["detail"]
        times = polled["times"]
        p99 = percentile(times + [float("inf")] * (polled["asked"] - len(times)), 99)
        print(f"\n{ended['detail']['sent']} calls of {ended['detail']['bytes']} bytes in "
              f"{ended['detail']['took'] / 1000:.1f} s: {ended['detail']['answered']} answered at the end, "
              f"{after['answered']} a second later; displays answers p50 {percentile(times, 50):.0f} ms, "
              f"p99 {p99:.0f} ms, slowest {max(times, default=float('inf')):.0f} ms ({len(times)} of {polled['asked']}); "
              f"the program's peak grew by {grown} KiB, CPU {busy:.2f} s in the second after", file=sys.stderr)

        self.assertEqual(ended["detail"]["sent"], FLOOD_SECONDS * FLOOD_RATE)
        self.assertLess(ended["detail"]["took"], (FLOOD_SECONDS + 2) * 1000, "the page could not keep up the flood")
        self.assertIsNone(after["other"], "a call was answered with something other than the refusal")
        self.assertEqual(after["answered"], after["sent"], "calls left unanswered a second after the flood")
        self.assertLess(busy, 0.1, "the program was still busy a second after the flood")
        self.assertIsNone(polled["failed"])
        self.assertGreater(polled["asked"], FLOOD_SECONDS * 8)
        self.assertLess(p99, 250, "the displays answers were slow during the flood")
        self.assertLess(grown, 64 * 1024, f"the program's peak grew by {grown} KiB")
        self.assertIsNone(program.process.poll())
        # The presentation goes on.
        self.assertIn("screens", self.ok("presenter", {"action": "displays"}))


if __name__ == "__main__":
    import unittest
    unittest.main()
