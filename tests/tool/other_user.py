"""Running the tool as another user (nobody) when the tests run as root,
who may write anywhere.  The build tree may lie below a directory only
root may enter (a `mktemp -d` clone), so the other user runs a copy of the
tool from a folder of the test's, with the shared library beside it when
the build is shared."""
import os
import re
import shutil
import subprocess

NOBODY = 65534


def as_nobody():
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def tool_for_other_user(tool, folder):
    """The path of a copy of tool in folder that nobody can run, and the
    environment to run it with."""
    copy = os.path.join(folder, os.path.basename(tool))
    env = dict(os.environ)
    if not os.path.exists(copy):
        shutil.copy(tool, copy)
        os.chmod(copy, 0o755)
        linked = subprocess.run(["ldd", tool], capture_output=True, text=True).stdout
        for lib in re.findall(r"=> (\S*libregion_analyzer\.so\S*)", linked):
            target = os.path.join(folder, os.path.basename(lib))
            shutil.copy(os.path.realpath(lib), target)
            os.chmod(target, 0o755)
    env["LD_LIBRARY_PATH"] = folder + os.pathsep + env.get("LD_LIBRARY_PATH", "")
    # a sanitizer build's suppressions must be readable too (clang's
    # LeakSanitizer stops the program when they are not)
    options = env.get("LSAN_OPTIONS", "")
    found = re.search(r"suppressions=([^:]+)", options)
    if found and os.path.isfile(found.group(1)):
        readable = os.path.join(folder, "lsan.supp")
        shutil.copy(found.group(1), readable)
        os.chmod(readable, 0o644)
        env["LSAN_OPTIONS"] = options.replace(found.group(0), "suppressions=" + readable)
    os.chmod(folder, os.stat(folder).st_mode | 0o755)
    return copy, env
