"""Variant builds for the bench: the committed tree with one or more small patches of
bench/variants/ applied, each built into build-bench-variant-NAME beside the bench's own build.

A variant changes one behaviour the program is required to keep, so that the bench can show
what that behaviour costs; the program's own sources never carry the change.

Each variant keeps its patched sources in build-bench-variant-NAME/source and rewrites only the
files whose text changed since the last run, so a rebuild compiles what the new commit or patch
touched and nothing else.
"""

import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
PATCHES = os.path.join(HERE, "variants")

# name, the patches applied in this order, what differs from the program.
VARIANTS = [
    ("plain-relay-call", ["plain-relay-call.patch"],
     "the page bridge calls `window.__VORLA_PRESENTER__.receive(` (a plain call)"),
    ("main-thread-request", ["main-thread-request.patch"],
     "a relayed `presenter_request` handled on the main thread (no worker, no thread hops)"),
    ("both", ["plain-relay-call.patch", "main-thread-request.patch"], "both of the above"),
]


class VariantError(Exception):
    """A variant that cannot be made: its patch no longer applies, or its build failed."""


def build_dir(name):
    return os.path.join(SOURCE, "build-bench-variant-" + name)


def program_path(name):
    return os.path.join(build_dir(name), "build", "vorla-presenter")


def committed_tree(into):
    """Extracts the committed tree (HEAD) into `into`; returns the commit's short name."""
    commit = subprocess.run(["git", "-C", SOURCE, "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                            check=True).stdout.strip()
    os.makedirs(into)
    archive = subprocess.run(["git", "-C", SOURCE, "archive", "--format=tar", "HEAD"], capture_output=True,
                             check=True).stdout
    subprocess.run(["tar", "-x", "-C", into], input=archive, check=True)
    return commit


def apply_patches(tree, patches, where):
    """Applies `patches` to the plain tree `tree`, each whole or not at all; `where` names the
    sources the tree was made from, for the error."""
    # Outside a repository git applies a patch as `patch` would; the ceiling keeps it from
    # finding one above the temporary folder.
    env = dict(os.environ, GIT_CEILING_DIRECTORIES=os.path.dirname(tree))
    for patch in patches:
        path = os.path.join(PATCHES, patch)
        if not os.path.isfile(path):
            raise VariantError("bench/variants/%s is missing" % patch)
        result = subprocess.run(["git", "apply", "--whitespace=nowarn", path], cwd=tree, env=env,
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise VariantError(
                "bench/variants/%s no longer applies to %s:\n%s\n"
                "Make the same small change by hand in a copy of the tree and write the patch again with "
                "`git diff -U1`." % (patch, where, result.stderr.strip()))


def sync_tree(new, old):
    """Makes `old` hold what `new` holds, writing only the files whose bytes differ (with a fresh
    modification time, so the build sees them), and removing what `new` no longer has."""
    changed = 0
    wanted = set()
    for root, dirs, files in os.walk(new):
        rel = os.path.relpath(root, new)
        os.makedirs(os.path.join(old, rel), exist_ok=True)
        for name in files:
            src = os.path.join(root, name)
            dst = os.path.normpath(os.path.join(old, rel, name))
            wanted.add(dst)
            if os.path.islink(src):
                target = os.readlink(src)
                if not (os.path.islink(dst) and os.readlink(dst) == target):
                    if os.path.lexists(dst):
                        os.remove(dst)
                    os.symlink(target, dst)
                    changed += 1
                continue
            with open(src, "rb") as f:
                data = f.read()
            try:
                if not os.path.islink(dst):
                    with open(dst, "rb") as f:
                        if f.read() == data:
                            continue
            except OSError:
                pass
            if os.path.lexists(dst):
                os.remove(dst)
            with open(dst, "wb") as f:
                f.write(data)
            shutil.copymode(src, dst)
            changed += 1
    for root, dirs, files in os.walk(old, topdown=False):
        for name in files:
            path = os.path.normpath(os.path.join(root, name))
            if path not in wanted:
                os.remove(path)
                changed += 1
        if root != old and not os.listdir(root):
            os.rmdir(root)
    return changed


def prepare(jobs, names=None, log=print):
    """Checks that every variant's patches apply, then brings each variant's build up to date.
    Returns {name: path of its program}; raises VariantError before building anything when a
    patch does not apply."""
    chosen = [v for v in VARIANTS if names is None or v[0] in names]
    work = tempfile.mkdtemp(prefix="vorla-variants-")
    try:
        pristine = os.path.join(work, "committed")
        commit = committed_tree(pristine)
        trees = {}
        for name, patches, _ in chosen:
            tree = os.path.join(work, name)
            shutil.copytree(pristine, tree, symlinks=True)
            apply_patches(tree, patches, "the committed tree (commit %s)" % commit)
            trees[name] = tree
        programs = {}
        for name, _, _ in chosen:
            source = os.path.join(build_dir(name), "source")
            build = os.path.join(build_dir(name), "build")
            os.makedirs(source, exist_ok=True)
            changed = sync_tree(trees[name], source)
            log("variant %s: commit %s, %d file(s) changed, building with -j%d" % (name, commit, changed, jobs))
            # The same configuration as the bench's own build of the program.
            steps = [["cmake", "-S", source, "-B", build, "-DVP_BUILD_BENCH=OFF", "-DVP_BUILD_GTK=ON"],
                     ["cmake", "--build", build, "-j%d" % jobs, "--target", "vorla-presenter"]]
            for step in steps:
                result = subprocess.run(step, capture_output=True, text=True)
                if result.returncode != 0:
                    raise VariantError("the variant %s did not build (%s):\n%s" % (
                        name, " ".join(step[:2]), (result.stdout + result.stderr)[-4000:]))
            programs[name] = program_path(name)
        return programs
    finally:
        shutil.rmtree(work, ignore_errors=True)


def patched_files(patches):
    """The repository paths that `patches` change."""
    paths = []
    for patch in patches:
        with open(os.path.join(PATCHES, patch), encoding="utf-8") as f:
            for line in f:
                if line.startswith("+++ b/"):
                    path = line[len("+++ b/"):].strip()
                    if path not in paths:
                        paths.append(path)
    return paths


def check(source):
    """Whether every variant's patches still apply to the sources under `source` (the tree as it
    is, committed or not). Raises VariantError naming the patch that does not."""
    for name, patches, _ in VARIANTS:
        work = tempfile.mkdtemp(prefix="vorla-variants-check-")
        try:
            tree = os.path.join(work, "tree")
            for path in patched_files(patches):
                os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
                if os.path.exists(os.path.join(source, path)):
                    shutil.copyfile(os.path.join(source, path), os.path.join(tree, path))
            os.makedirs(tree, exist_ok=True)
            apply_patches(tree, patches, "the sources in %s" % source)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    import argparse
    import sys

    parser = argparse.ArgumentParser(description="Checks that the bench's variant patches still apply.")
    parser.add_argument("--check", metavar="SOURCE", required=True, help="the source tree to check against")
    args = parser.parse_args()
    try:
        check(args.check)
    except VariantError as error:
        print(error, file=sys.stderr)
        sys.exit(1)
    print("%d variant builds: every patch applies" % len(VARIANTS))
