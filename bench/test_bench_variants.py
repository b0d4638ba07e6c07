"""The variant builds' own faults: a rewritten source the build would not see, a leftover file,
and a patch that no longer applies passing unnoticed."""

import os
import shutil
import tempfile
import time
import unittest

import bench_variants


class VariantTrees(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="vorla-variants-test-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def write(self, root, path, text):
        full = os.path.join(self.work, root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
        return full

    def test_sync_writes_only_what_changed_and_newer_than_the_build(self):
        kept = self.write("old", "src/kept.cpp", "same")
        changed = self.write("old", "src/changed.cpp", "before")
        self.write("old", "src/gone/gone.cpp", "removed later")
        # The build's objects are newer than every source it compiled.
        past = time.time() - 3600
        for path in (kept, changed):
            os.utime(path, (past, past))
        self.write("new", "src/kept.cpp", "same")
        self.write("new", "src/changed.cpp", "after")
        self.write("new", "src/added.cpp", "new file")
        new_changed = os.path.join(self.work, "new", "src/changed.cpp")
        # An archive gives every file the commit's time, older than the build.
        os.utime(new_changed, (past - 3600, past - 3600))

        changes = bench_variants.sync_tree(os.path.join(self.work, "new"), os.path.join(self.work, "old"))

        self.assertEqual(changes, 3)  # changed, added, gone
        self.assertEqual(os.path.getmtime(kept), past)
        self.assertGreater(os.path.getmtime(changed), past)
        with open(changed, encoding="utf-8") as f:
            self.assertEqual(f.read(), "after")
        self.assertTrue(os.path.exists(os.path.join(self.work, "old", "src/added.cpp")))
        self.assertFalse(os.path.exists(os.path.join(self.work, "old", "src/gone")))

    def test_every_patch_applies_to_the_sources_and_a_moved_line_is_named(self):
        source = os.path.dirname(bench_variants.HERE)
        bench_variants.check(source)

        # The line the relay patch changes, as another branch might leave it.
        tree = os.path.join(self.work, "tree")
        path = "src/presentation/requests.cpp"
        with open(os.path.join(source, path), encoding="utf-8") as f:
            text = f.read()
        self.write("tree", path, text.replace("__VORLA_PRESENTER__?.receive(", "__VORLA_PRESENTER__?.take("))
        with self.assertRaises(bench_variants.VariantError) as caught:
            bench_variants.apply_patches(tree, ["plain-relay-call.patch"], "a test tree")
        self.assertIn("bench/variants/plain-relay-call.patch no longer applies to a test tree", str(caught.exception))
        with open(os.path.join(tree, path), encoding="utf-8") as f:
            self.assertNotIn("__VORLA_PRESENTER__.receive(", f.read())


if __name__ == "__main__":
    unittest.main()
