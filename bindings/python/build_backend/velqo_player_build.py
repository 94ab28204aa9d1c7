"""The package's own PEP 517 build backend, standard library only.

The package is pure Python, so a wheel is a zip of ``velqo_player/`` with
its metadata: nothing needs fetching to build or install it, with or without
pip's build isolation. Hooks: build_wheel, build_sdist, build_editable,
prepare_metadata_for_build_wheel (and the get_requires_* hooks, which need
nothing).

A Windows wheel carries the DLL as well: build_wheel with the setting
``windows-dll`` naming a velqoplayer.dll (``pip wheel --config-settings windows-dll=PATH``)
puts it into the package folder, where the binding loads it by its full path,
and tags the wheel for the DLL's architecture (win32 or win_amd64), read from
its PE header.
"""

import base64
import csv
import hashlib
import io
import os
import re
import sys
import tarfile
import time
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "velqo_player"
TAG = "py3-none-any"
WINDOWS_DLL_SETTING = "windows-dll"
# The wheel platform tag of each architecture, by pointer size.
WINDOWS_PLATFORMS = {32: "win32", 64: "win_amd64"}
# Files of the source tree that go into an sdist, besides the package.
SDIST_FILES = ("pyproject.toml", "README.md", "run-tests", "build_backend/velqo_player_build.py")
SDIST_FOLDERS = (PACKAGE, "tests")


def _project():
    """The [project] table of pyproject.toml (strings and string lists)."""
    with open(os.path.join(HERE, "pyproject.toml"), "rb") as file:
        data = file.read()
    try:
        import tomllib
    except ImportError:  # before Python 3.11: the few forms this file uses
        return _read_project_table(data.decode("utf-8"))
    return tomllib.loads(data.decode("utf-8"))["project"]


def _checked_project():
    """The [project] table, once the package's __version__ agrees with it."""
    project = _project()
    with open(os.path.join(HERE, PACKAGE, "__init__.py"), encoding="utf-8") as file:
        found = re.search(r'^__version__ = "([^"]+)"', file.read(), re.MULTILINE)
    if found is None or found.group(1) != project["version"]:
        raise RuntimeError(
            "%s/__init__.py has __version__ %s, pyproject.toml version %s"
            % (PACKAGE, found.group(1) if found else "missing", project["version"])
        )
    return project


def _read_project_table(text):
    project = {}
    table = None
    key = None  # a list still open over several lines
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        header = re.fullmatch(r"\[([^\]]+)\]", line)
        if header:
            table, key = header.group(1).strip(), None
        elif table != "project":
            continue
        elif key is not None:
            project[key].extend(re.findall(r'"([^"]*)"', line))
            key = None if line.endswith("]") else key
        else:
            assignment = re.fullmatch(r'([A-Za-z0-9_-]+)\s*=\s*(.*)', line)
            if assignment is None:
                continue
            name, value = assignment.groups()
            if value.startswith("["):
                project[name] = re.findall(r'"([^"]*)"', value)
                key = None if value.endswith("]") else name
            else:
                project[name] = value.strip('"')
    return project


def _distribution_name(project):
    return re.sub(r"[-_.]+", "_", project["name"]).lower()


def _metadata(project):
    lines = [
        "Metadata-Version: 2.1",
        "Name: %s" % project["name"],
        "Version: %s" % project["version"],
    ]
    if "description" in project:
        lines.append("Summary: %s" % project["description"])
    if "requires-python" in project:
        lines.append("Requires-Python: %s" % project["requires-python"])
    for classifier in project.get("classifiers", []):
        lines.append("Classifier: %s" % classifier)
    readme = project.get("readme")
    body = ""
    if readme:
        lines.append("Description-Content-Type: text/markdown")
        with open(os.path.join(HERE, readme), encoding="utf-8") as file:
            body = file.read()
    return ("\n".join(lines) + "\n\n" + body).encode("utf-8")


def _wheel_file(tag=TAG):
    purelib = "true" if tag == TAG else "false"
    return (
        "Wheel-Version: 1.0\nGenerator: velqo_player_build\nRoot-Is-Purelib: %s\nTag: %s\n" % (purelib, tag)
    ).encode()


def windows_platform(dll):
    """The wheel platform tag of a Windows DLL's architecture, as the
    binding reads it from the DLL's PE header."""
    sys.path.insert(0, HERE)
    try:
        from velqo_player._native import windows_dll_bits
    finally:
        sys.path.remove(HERE)
    bits = windows_dll_bits(dll)
    if bits is None:
        raise ValueError("%s is no x86 or x64 Windows DLL" % dll)
    return WINDOWS_PLATFORMS[bits]


def _package_files():
    """(archive name, path) of every module of the package."""
    root = os.path.join(HERE, PACKAGE)
    found = []
    for folder, folders, files in os.walk(root):
        folders[:] = sorted(name for name in folders if name != "__pycache__")
        for name in sorted(files):
            if name.endswith(".py") or name == "py.typed":
                path = os.path.join(folder, name)
                found.append((os.path.relpath(path, HERE).replace(os.sep, "/"), path))
    return found


def _dist_info(project):
    return "%s-%s.dist-info" % (_distribution_name(project), project["version"])


def _write_dist_info(directory, project):
    info = os.path.join(directory, _dist_info(project))
    os.makedirs(info, exist_ok=True)
    for name, content in (("METADATA", _metadata(project)), ("WHEEL", _wheel_file())):
        with open(os.path.join(info, name), "wb") as file:
            file.write(content)
    return os.path.basename(info)


def _record_hash(content):
    digest = base64.urlsafe_b64encode(hashlib.sha256(content).digest()).rstrip(b"=")
    return "sha256=" + digest.decode("ascii")


def _write_wheel(directory, project, entries, tag=TAG):
    """Writes a wheel of (archive name, bytes) plus the dist-info; returns its file name."""
    info = _dist_info(project)
    entries = list(entries) + [
        (info + "/METADATA", _metadata(project)),
        (info + "/WHEEL", _wheel_file(tag)),
        (info + "/top_level.txt", (PACKAGE + "\n").encode()),
    ]
    record = io.StringIO()
    writer = csv.writer(record, lineterminator="\n")
    for name, content in entries:
        writer.writerow((name, _record_hash(content), len(content)))
    writer.writerow((info + "/RECORD", "", ""))
    entries.append((info + "/RECORD", record.getvalue().encode()))

    file_name = "%s-%s-%s.whl" % (_distribution_name(project), project["version"], tag)
    stamp = _timestamp()
    with zipfile.ZipFile(os.path.join(directory, file_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, content in entries:
            member = zipfile.ZipInfo(name, date_time=stamp)
            member.external_attr = 0o644 << 16
            member.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(member, content)
    return file_name


def _timestamp():
    # Reproducible when SOURCE_DATE_EPOCH is set; zip cannot go before 1980.
    seconds = max(int(os.environ.get("SOURCE_DATE_EPOCH", time.time())), 315532800)
    return time.gmtime(seconds)[:6]


def _read(path):
    with open(path, "rb") as file:
        return file.read()


# --- PEP 517 / PEP 660 hooks -------------------------------------------------


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _write_dist_info(metadata_directory, _checked_project())


def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
    return _write_dist_info(metadata_directory, _checked_project())


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    entries = [(name, _read(path)) for name, path in _package_files()]
    dll = (config_settings or {}).get(WINDOWS_DLL_SETTING)
    if not dll:
        return _write_wheel(wheel_directory, _checked_project(), entries)
    tag = "py3-none-" + windows_platform(dll)
    entries.append((PACKAGE + "/velqoplayer.dll", _read(dll)))
    return _write_wheel(wheel_directory, _checked_project(), entries, tag)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A path file that puts this source tree on sys.path.
    entries = [("%s.pth" % PACKAGE, (HERE + "\n").encode("utf-8"))]
    return _write_wheel(wheel_directory, _checked_project(), entries)


def build_sdist(sdist_directory, config_settings=None):
    project = _checked_project()
    base = "%s-%s" % (_distribution_name(project), project["version"])
    file_name = base + ".tar.gz"
    paths = [name for name in SDIST_FILES if os.path.exists(os.path.join(HERE, name))]
    for folder in SDIST_FOLDERS:
        for parent, folders, files in os.walk(os.path.join(HERE, folder)):
            folders[:] = sorted(name for name in folders if name != "__pycache__")
            paths.extend(os.path.relpath(os.path.join(parent, name), HERE) for name in sorted(files))
    metadata = _metadata(project)
    with tarfile.open(os.path.join(sdist_directory, file_name), "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for name in paths:
            sdist.add(os.path.join(HERE, name), arcname="%s/%s" % (base, name.replace(os.sep, "/")))
        member = tarfile.TarInfo("%s/PKG-INFO" % base)
        member.size = len(metadata)
        member.mtime = int(time.time())
        member.mode = 0o644
        sdist.addfile(member, io.BytesIO(metadata))
    return file_name
