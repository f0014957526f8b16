#!/usr/bin/env python3
"""Checks the macOS bundles that scripts/cross-check.sh cross-built, one build folder per
architecture, and the universal bundle joined from them:

- every translation unit of the build (its compile_commands.json) was compiled, and every
  product source under src/ (the Objective-C++ files included) is either one of them,
  compiled for this machine (a program the build runs) or belongs to another platform; ImGui's
  macOS backend, which needs Apple's Carbon and GameController headers, is named as left out;
- the layout: Contents/Info.plist, Contents/PkgInfo ("BNDL????"), Contents/MacOS/<executable>;
- Contents/Resources: moduleinfo.json (strict JSON, the project's version, the class's text
  identifier) and the licence files, the same as the source's;
- Info.plist, read with plistlib: the keys hosts read, CFBundleExecutable naming the file,
  package type BNDL, the identifier, the project's version, the development region "en";
- the executable: a Mach-O bundle of the folder's architecture and deployment target that
  exports exactly _GetPluginFactory, _bundleEntry and _bundleExit;
- what it imports: only the C++ runtime (std::, the C++ ABI), C functions that the Apple
  module of Debian's Rust libc crate declares (under the name it gives for the architecture),
  apart from a few names listed below that no file on this machine states; the Objective-C
  runtime; the classes and constants that GNUstep's Foundation and AppKit headers declare
  (NSObject's, which Apple's runtime defines, excepted); the core profile's GL functions, as
  Khronos' glcorearb.h declares them; and, while the backend is left out, exactly its
  ImGui_ImplOSX_* functions: no symbol of ours (pelora::) is undefined;
- the libraries it names (its load commands): libSystem, libc++, and for each group of imports
  the library or framework that provides it (libobjc, Foundation, AppKit, OpenGL), no more;
- the Objective-C classes it defines carry the per-build suffix of src/shell/CMakeLists.txt.

Nothing here runs the code: it is compiled and linked, not executed.
"""
import argparse
import json
import plistlib
import re
import shlex
import subprocess
import sys
from pathlib import Path

LLVM = Path("/usr/lib/llvm-16/bin")
RUST_LIBC = Path("/usr/share/cargo/registry/libc-0.2.139/src/unix")
BUNDLE = "Pelora Send.vst3"
EXECUTABLE = "Pelora Send"
EXPORTS = {"_GetPluginFactory", "_bundleEntry", "_bundleExit"}
CLASS_ID_TEXT = "50656C6F726153746572656F53656E64"  # the class identifier as every host prints it
ARCHS = {"x86_64": ("X86_64", "10.13"), "arm64": ("ARM64", "11.0")}

# Imports that are not C library functions: the C++ ABI library, the compiler's own calls and
# the linker's symbol.
RUNTIME_IMPORTS = {
    "__gxx_personality_v0", "__dynamic_cast", "__bzero", "__stack_chk_fail",
    "__stack_chk_guard", "__dso_handle", "_tlv_bootstrap", "__exp10", "__exp10f",
    "__sincos_stret", "__sincosf_stret", "bzero",
}
# The loader's own symbol, the one Mach-O name without the C prefix.
LOADER_IMPORTS = {"dyld_stub_binder"}
RUNTIME_PREFIXES = ("__cxa_", "_Unwind_")
# Written from Apple's documented headers; no file on this machine states them
# (cmake/macos-sdk-overlay/README.md).
UNCHECKED_IMPORTS = {
    "__stderrp", "__stdoutp", "__stdinp", "__assert_rtn", "pthread_cond_timedwait_relative_np",
}
# Stated by Apple's getentropy(2) manual page (macOS 10.12 and later), which the crate's version
# here predates.
DOCUMENTED_IMPORTS = {"getentropy"}
# Imports the overlay cannot make right, so the bundle must not have them: Apple's struct
# sigaction is not declared there.
REFUSED_IMPORTS = {"sigaction"}
CXX_RUNTIME_NAMES = ("std::", "typeinfo for std::", "typeinfo name for std::", "vtable for std::",
                     "VTT for std::", "typeinfo for __cxxabiv1::", "vtable for __cxxabiv1::",
                     "operator new", "operator delete")
# Names that mark a folder or file as another platform's.
OTHER_PLATFORM = re.compile(r"(^|_)(x11|glx|win32|windows|winsock|wgl)$")
# libc++abi's type information for the fundamental types.
FUNDAMENTAL_TYPEINFO = re.compile(
    r"^typeinfo (name )?for (void|bool|char|signed char|unsigned char|wchar_t|char8_t|char16_t|"
    r"char32_t|short|unsigned short|int|unsigned int|long|unsigned long|long long|"
    r"unsigned long long|float|double|long double|decltype\(nullptr\))( const)?\*?$")
# A wide-character stream would meet musl's wint_t, which is not Apple's.
WIDE_STREAM = re.compile(r"(basic_[io]?f?stream|basic_streambuf|basic_ios)<wchar_t")

# Where Apple's system libraries are, by the install names a link on a Mac records.
LIBSYSTEM = "/usr/lib/libSystem.B.dylib"
LIBCXX = "/usr/lib/libc++.1.dylib"
LIBOBJC = "/usr/lib/libobjc.A.dylib"
FRAMEWORKS = {
    "Foundation": "/System/Library/Frameworks/Foundation.framework/Versions/C/Foundation",
    "AppKit": "/System/Library/Frameworks/AppKit.framework/Versions/C/AppKit",
    "OpenGL": "/System/Library/Frameworks/OpenGL.framework/Versions/A/OpenGL",
}
GNUSTEP_HEADERS = Path("/usr/include/GNUstep")
GL_CORE_HEADER = Path("/usr/include/GL/glcorearb.h")
# The Objective-C runtime's own data: the empty method cache every class starts with.
OBJC_RUNTIME_DATA = {"__objc_empty_cache"}
# ImGui's macOS backend, left out of the cross-compiled link, and the prefix of its functions.
OSX_BACKEND = "imgui/backends/imgui_impl_osx.mm"
OSX_BACKEND_PREFIX = "ImGui_ImplOSX_"
OBJC_CLASS = re.compile(r"^_OBJC_(?:METACLASS|CLASS)_\$_(\w+)$")

failures = []


def fail(message):
    failures.append(message)
    print(f"  FAIL: {message}")


def tool(name, *args):
    return subprocess.run([str(LLVM / name), *args], check=True, capture_output=True,
                          text=True).stdout


def rust_libc_functions():
    """Function name -> {arch: link name} for what the crate declares on Apple systems."""
    files = [RUST_LIBC / "mod.rs", RUST_LIBC / "bsd" / "mod.rs"]
    files += sorted((RUST_LIBC / "bsd" / "apple").rglob("*.rs"))
    functions = {}
    for path in files:
        attributes = []
        for line in path.read_text().splitlines():
            stripped = line.strip()
            if stripped.startswith("#[") or (attributes and not stripped.startswith("pub ")
                                             and not stripped.endswith(";")):
                attributes.append(stripped)
                continue
            match = re.match(r"pub (?:fn|static(?: mut)?) (\w+)", stripped)
            if match:
                name = match.group(1)
                links = functions.setdefault(name, {})
                text = " ".join(attributes)
                for cfg in re.finditer(r"cfg_attr\(\s*all\(([^)]*)\)\s*,\s*link_name\s*=\s*"
                                       r"\"([^\"]+)\"", text):
                    if 'target_os = "macos"' not in cfg.group(1):
                        continue
                    for arch, rust_arch in (("x86_64", "x86_64"), ("arm64", "aarch64")):
                        if f'target_arch = "{rust_arch}"' in cfg.group(1):
                            links[arch] = cfg.group(2)
            attributes = []
    return functions


def iso_c_functions():
    """The functions ISO C declares, which every C library has: musl's standard headers read in
    strict C11 mode, where musl leaves out everything beyond the standard."""
    headers = ["assert", "ctype", "locale", "math", "setjmp", "signal", "stdio", "stdlib",
               "string", "time", "wchar", "wctype"]
    program = "".join(f"#include <{h}.h>\n" for h in headers)
    musl = Path(f"/usr/include/{subprocess.check_output(['uname', '-m'], text=True).strip()}"
                "-linux-musl")
    out = subprocess.run([str(LLVM / "clang"), "-std=c11", "-E", "-P", "-nostdinc", "-isystem",
                          str(musl), "-"], input=program, check=True, capture_output=True,
                         text=True).stdout
    return set(re.findall(r"\b([a-z_][a-z0-9_]*)\s*\(", out))


def framework_declarations():
    """Name -> framework, for the classes (`@interface Name : Super`) and exported constants
    (GS_EXPORT / APPKIT_EXPORT) that GNUstep's Foundation and AppKit headers declare."""
    names = {}
    for framework in ("Foundation", "AppKit"):
        for header in sorted((GNUSTEP_HEADERS / framework).glob("*.h")):
            text = header.read_text(errors="replace")
            for match in re.finditer(r"^@interface\s+(\w+)\s*:", text, re.M):
                names.setdefault(match.group(1), framework)
            for match in re.finditer(r"^(?:GS_EXPORT|APPKIT_EXPORT)\s[^;(]*?\b(\w+)\s*;", text,
                                     re.M):
                names.setdefault(match.group(1), framework)
    return names


def gl_core_functions():
    return set(re.findall(r"^GLAPI\s[^;]*?\b(gl\w+)\s*\(", GL_CORE_HEADER.read_text(), re.M))


def demangle(symbols):
    if not symbols:
        return {}
    out = subprocess.run([str(LLVM / "llvm-cxxfilt"), "-_"], input="\n".join(symbols),
                         check=True, capture_output=True, text=True).stdout.splitlines()
    return dict(zip(symbols, out))


def translation_units(build, source):
    """The files compiled by the build, as (shown name, source path, object path)."""
    units = []
    for entry in json.loads((build / "compile_commands.json").read_text()):
        args = shlex.split(entry["command"])
        obj = Path(entry["directory"]) / args[args.index("-o") + 1]
        path = Path(entry["file"]).resolve()
        try:
            shown = str(path.relative_to(source))
        except ValueError:
            try:
                shown = "(generated) " + str(path.relative_to(build.resolve()))
            except ValueError:
                shown = "imgui/" + "/".join(path.parts[-2:] if path.parent.name == "backends"
                                            else path.parts[-1:])
        units.append((shown, path, obj))
    return units


def build_machine_sources(build):
    """The sources the cross build compiled for this machine (programs it runs while building,
    such as the one that writes moduleinfo.json), as listed by the build."""
    sources = set()
    for listing in sorted((build / "build-machine").glob("*.sources")):
        sources |= {Path(line).resolve() for line in listing.read_text().split("\n") if line}
    return sources


def check_units(build, source):
    units = translation_units(build, source)
    compiled = {path for _, path, _ in units} | build_machine_sources(build)
    for shown, _, obj in units:
        if not obj.exists():
            fail(f"{build.name}: {shown} has no object file")
    listed = subprocess.run(["git", "-C", str(source), "ls-files", "src"], capture_output=True,
                            text=True)
    tracked = listed.stdout.split() if listed.returncode == 0 else [
        str(p.relative_to(source)) for p in sorted((source / "src").rglob("*")) if p.is_file()]
    for name in tracked:
        path = (source / name).resolve()
        if path.suffix not in (".cpp", ".mm", ".m") or path in compiled:
            continue
        if OTHER_PLATFORM.search(path.parent.name) or OTHER_PLATFORM.search(path.stem):
            continue  # another platform's file set (src/shell/x11/, socket_calls_winsock.cpp)
        fail(f"{build.name}: product source {name} is not compiled for macOS")
    shown = {name for name, _, _ in units}
    if not any(name.endswith("imgui_impl_opengl3.cpp") for name in shown):
        fail(f"{build.name}: ImGui's OpenGL 3 renderer is not compiled")
    backend_left_out = OSX_BACKEND not in shown
    return units, backend_left_out


def check_overlay_values(build, source):
    """Compiles the overlay's values_check.mm with the flags the build compiled the Cocoa shell
    with; then without the overlay's AppKit folder, which must fail (GNUstep's values), so that
    the check is seen to catch what it is for."""
    entries = json.loads((build / "compile_commands.json").read_text())
    entry = next((e for e in entries if e["file"].endswith("shell/cocoa/surface.mm")), None)
    if entry is None:
        fail(f"{build.name}: src/shell/cocoa/surface.mm is not compiled")
        return
    args = shlex.split(entry["command"])
    kept = []
    skip = False
    for arg in args:
        if skip:
            skip = False
        elif arg in ("-o", "-c", "-MF", "-MT"):
            skip = True
        elif arg not in ("-MD", entry["file"]):
            kept.append(arg)
    check = source / "cmake" / "macos-sdk-overlay" / "appkit" / "values_check.mm"
    command = kept + ["-fsyntax-only", str(check)]
    run = subprocess.run(command, cwd=entry["directory"], capture_output=True, text=True)
    if run.returncode != 0:
        fail(f"{build.name}: Apple's AppKit values do not hold with the overlay:\n{run.stderr}")
    overlay = str(source / "cmake" / "macos-sdk-overlay" / "appkit")
    without = [a for i, a in enumerate(command)
               if a != overlay and not (a == "-isystem" and i + 1 < len(command)
                                        and command[i + 1] == overlay)]
    if len(without) == len(command):
        fail(f"{build.name}: the Cocoa shell is not compiled with the overlay's AppKit folder")
    elif subprocess.run(without, cwd=entry["directory"], capture_output=True).returncode == 0:
        fail(f"{build.name}: values_check.mm passes against GNUstep's own headers too: it checks "
             "nothing")
    else:
        print(f"  {check.name}: Apple's values hold with the overlay, and fail without it")


def check_plist(bundle, source):
    contents = bundle / "Contents"
    plist_path = contents / "Info.plist"
    with plist_path.open("rb") as f:
        plist = plistlib.load(f)
    version = re.search(r"project\(\w+ VERSION ([0-9.]+)",
                        (source / "CMakeLists.txt").read_text()).group(1)
    expected = {
        "CFBundleExecutable": EXECUTABLE,
        "CFBundleIdentifier": "audio.pelora.send",
        "CFBundlePackageType": "BNDL",
        "CFBundleSignature": "????",
        "CFBundleInfoDictionaryVersion": "6.0",
        "CFBundleDevelopmentRegion": "en",  # a language ID (not the old "English")
        "CFBundleVersion": version,
        "CFBundleShortVersionString": version,
    }
    for key, value in expected.items():
        if plist.get(key) != value:
            fail(f"Info.plist: {key} is {plist.get(key)!r}, not {value!r}")
    executables = sorted(p.name for p in (contents / "MacOS").iterdir())
    if executables != [plist.get("CFBundleExecutable")]:
        fail(f"Contents/MacOS holds {executables}, CFBundleExecutable names "
             f"{plist.get('CFBundleExecutable')!r}")
    if (contents / "PkgInfo").read_bytes() != b"BNDL????":
        fail("Contents/PkgInfo is not BNDL????")
    check_resources(contents / "Resources", source, version)
    return plist


def check_resources(resources, source, version):
    try:
        info = json.loads((resources / "moduleinfo.json").read_text())
    except (OSError, ValueError) as error:
        fail(f"Contents/Resources/moduleinfo.json: {error}")
        return
    if info.get("Version") != version:
        fail(f"moduleinfo.json: Version is {info.get('Version')!r}, not {version!r}")
    classes = info.get("Classes") or [{}]
    if [c.get("CID") for c in classes] != [CLASS_ID_TEXT]:
        fail(f"moduleinfo.json: the classes' CIDs are {[c.get('CID') for c in classes]}")
    for name in ("LICENSE", "THIRD-PARTY-NOTICES"):
        shipped = resources / name
        if not shipped.is_file() or shipped.read_bytes() != (source / name).read_bytes():
            fail(f"Contents/Resources/{name} is missing or differs from the source's")


def check_executable(executable, arch, known, backend_left_out, class_suffix):
    """Checks one architecture of the executable; `known` holds the name indexes (libc, ISO C,
    frameworks, GL)."""
    cpu, min_os = ARCHS[arch]
    header = tool("llvm-objdump", "--macho", "--private-header", f"--arch={arch}",
                  str(executable)).split()
    if cpu not in header or "BUNDLE" not in header:
        fail(f"{arch}: not a Mach-O bundle for {cpu}: {' '.join(header)}")
    commands = tool("llvm-objdump", "--macho", f"--arch={arch}", "--private-headers",
                    str(executable))
    target = re.search(r"(?:minos|version) (\d+\.\d+)", commands)
    if not target or target.group(1) != min_os:
        fail(f"{arch}: deployment target {target.group(1) if target else None}, not {min_os}")

    exported = set(tool("llvm-nm", f"--arch={arch}", "--extern-only", "--defined-only", "-j",
                        str(executable)).split())
    if exported != EXPORTS:
        fail(f"{arch}: exports {sorted(exported)}, not {sorted(EXPORTS)}")
    check_class_names(executable, arch, class_suffix)

    imported = sorted(set(tool("llvm-nm", f"--arch={arch}", "--undefined-only", "-j",
                               str(executable)).split()))
    report, needed = classify_imports(imported, arch, known, backend_left_out)
    check_load_commands(executable, arch, needed)
    return report, exported


def check_class_names(executable, arch, class_suffix):
    """Objective-C classes share one namespace per process: each one the bundle defines must
    carry this build's suffix, so that another release or build loaded beside it cannot run
    its methods instead (src/shell/CMakeLists.txt)."""
    defined = tool("llvm-nm", f"--arch={arch}", "--defined-only", "-j", str(executable)).split()
    classes = sorted({m.group(1) for m in map(OBJC_CLASS.match, defined) if m})
    if not classes:
        fail(f"{arch}: defines no Objective-C class (the editor's view is one)")
    for name in classes:
        if not re.fullmatch(rf"Pelora\w+_{re.escape(class_suffix)}", name):
            fail(f"{arch}: Objective-C class {name} lacks the build's suffix _{class_suffix}")
    print(f"  Objective-C classes defined ({arch}): {' '.join(classes)}")


def classify_imports(imported, arch, known, backend_left_out):
    """Sorts the undefined symbols into the groups of the report and the libraries that must
    provide them; a symbol no group takes is a failure."""
    functions, iso_c, declared, gl_core = known
    mangled = [s for s in imported if s.startswith("__Z")]
    names = demangle(mangled)
    report = {"C++ runtime": 0, "C library (checked)": [], "C library (unchecked)": [],
              "ABI and compiler": [], "left out": [], "Objective-C runtime": [],
              "Foundation": [], "AppKit": [], "OpenGL": []}
    needed = {LIBSYSTEM, LIBCXX}
    unexpected = []
    for symbol in imported:
        if symbol.startswith("__Z"):
            readable = names[symbol]
            if readable.startswith("pelora::"):
                unexpected.append(f"{readable} (ours: its definition is missing from the link)")
            elif backend_left_out and readable.startswith(OSX_BACKEND_PREFIX):
                report["left out"].append(readable)
            elif ((not readable.startswith(CXX_RUNTIME_NAMES)
                   and not FUNDAMENTAL_TYPEINFO.match(readable))
                  or WIDE_STREAM.search(readable)):
                unexpected.append(readable)
            else:
                report["C++ runtime"] += 1
            continue
        if symbol in LOADER_IMPORTS:
            report["ABI and compiler"].append(symbol)
            continue
        objc_class = OBJC_CLASS.match(symbol)
        if objc_class:
            name = objc_class.group(1)
            if name == "NSObject":  # Apple's runtime defines the root class
                report["Objective-C runtime"].append(symbol[1:])
                needed.add(LIBOBJC)
            elif name in declared:
                report[declared[name]].append(symbol[1:])
                needed.add(FRAMEWORKS[declared[name]])
            else:
                unexpected.append(f"{symbol[1:]} (a class no framework header here declares)")
            continue
        name = symbol[1:]  # Mach-O prefixes C names with an underscore
        if name.startswith("objc_") or symbol in OBJC_RUNTIME_DATA:
            report["Objective-C runtime"].append(name)
            needed.add(LIBOBJC)
        elif name in gl_core:
            report["OpenGL"].append(name)
            needed.add(FRAMEWORKS["OpenGL"])
        elif name.startswith("gl"):
            unexpected.append(f"{name} (not a function of the GL core profile)")
        elif name in declared:
            report[declared[name]].append(name)
            needed.add(FRAMEWORKS[declared[name]])
        elif name in RUNTIME_IMPORTS or name.startswith(RUNTIME_PREFIXES):
            report["ABI and compiler"].append(name)
        elif name in UNCHECKED_IMPORTS:
            report["C library (unchecked)"].append(name)
        elif name in REFUSED_IMPORTS:
            unexpected.append(name)
        elif name in iso_c or name in DOCUMENTED_IMPORTS:
            report["C library (checked)"].append(name)
        elif name in functions or name.split("$")[0] in functions:
            wanted = functions.get(name.split("$")[0], {}).get(arch)
            if wanted and "$INODE64" in wanted and wanted != name:
                fail(f"{arch}: imports {name}, but libSystem's 64-bit-inode form is {wanted}")
            report["C library (checked)"].append(name)
        else:
            unexpected.append(name)
    for item in unexpected:
        fail(f"{arch}: imports {item}, which is not known to be in libSystem (the Rust libc "
             "crate's Apple declarations, ISO C), the system's C++ runtime, the Objective-C "
             "runtime or the frameworks")
    if backend_left_out and not report["left out"]:
        fail(f"{arch}: ImGui's macOS backend is left out, yet none of its functions is imported: "
             "the check no longer sees what the Cocoa files call")
    return report, needed


def check_load_commands(executable, arch, needed):
    """The libraries the bundle names are exactly those its imports need: one missing would
    leave its symbols unresolved in a process that has not loaded it; one more is a load
    for nothing (and a sign that the link and the code went apart)."""
    listed = tool("llvm-objdump", "--macho", f"--arch={arch}", "--dylibs-used",
                  str(executable)).splitlines()[1:]
    named = {line.split(" (compatibility")[0].strip() for line in listed if line.strip()}
    for path in sorted(needed - named):
        fail(f"{arch}: does not name {path}, which provides some of its imports")
    for path in sorted(named - needed):
        fail(f"{arch}: names {path}, which none of its imports needs")
    print(f"  names ({arch}): {' '.join(sorted(named))}")


def print_report(report, exported):
    print(f"  exports: {' '.join(sorted(exported))}")
    print(f"  imports: {report['C++ runtime']} from the C++ runtime; from the C library, "
          "each declared for Apple systems by the Rust libc crate, by ISO C or by Apple's "
          f"manual pages: {' '.join(report['C library (checked)'])}")
    print(f"  imports not checked against a file here: "
          f"{' '.join(report['C library (unchecked)']) or 'none'}; ABI and compiler: "
          f"{' '.join(report['ABI and compiler'])}")
    print(f"  from the Objective-C runtime: {' '.join(report['Objective-C runtime'])}")
    for framework in ("Foundation", "AppKit"):
        print(f"  from {framework} (declared so by GNUstep's headers): "
              f"{' '.join(report[framework]) or 'none'}")
    print(f"  from OpenGL ({len(report['OpenGL'])} core-profile functions of glcorearb.h): "
          f"{' '.join(report['OpenGL'])}")
    if report["left out"]:
        print(f"  undefined because {OSX_BACKEND} was left out ({len(report['left out'])}; "
              "defined in a build on a Mac, where it is compiled):")
        for name in report["left out"]:
            print(f"    {name}")


def class_suffix_of(build, source):
    """The suffix src/shell/CMakeLists.txt gives our Objective-C classes in this build."""
    version = re.search(r"project\(\w+ VERSION ([0-9.]+)",
                        (source / "CMakeLists.txt").read_text()).group(1)
    cache = (build / "CMakeCache.txt").read_text()
    build_id = re.search(r"^PELORA_OBJC_BUILD_ID:[A-Z]+=(\w+)$", cache, re.M).group(1)
    return f"{version.replace('.', '_')}_{build_id}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--universal", type=Path, required=True)
    parser.add_argument("builds", type=Path, nargs="+")
    args = parser.parse_args()
    source = args.source.resolve()
    known = (rust_libc_functions(), iso_c_functions(), framework_declarations(),
             gl_core_functions())

    slices = {}
    for build in args.builds:
        arch = re.search(r"(x86_64|arm64)$", build.name).group(1)
        print(f"{build.name} ({arch}):")
        units, backend_left_out = check_units(build, source)
        print(f"  {len(units)} translation units compiled for {arch}-apple-macos"
              f"{ARCHS[arch][1]}:")
        for shown, _, _ in sorted(units):
            print(f"    {shown}")
        if backend_left_out:
            print(f"  left out of the Mach-O link: {OSX_BACKEND} (needs Apple's Carbon and "
                  "GameController headers, which are not on this machine)")
        check_overlay_values(build, source)
        bundle = build / BUNDLE
        plist = check_plist(bundle, source)
        suffix = class_suffix_of(build, source)
        report, exported = check_executable(bundle / "Contents" / "MacOS" / EXECUTABLE, arch,
                                            known, backend_left_out, suffix)
        print_report(report, exported)
        slices[arch] = (backend_left_out, suffix)
    print(f"Info.plist: {json.dumps(plist, default=str)}")

    universal = args.universal / "Contents" / "MacOS" / EXECUTABLE
    archs = tool("llvm-lipo", "-archs", str(universal)).split()
    print(f"universal: {universal} holds {' '.join(archs)}")
    if sorted(archs) != ["arm64", "x86_64"]:
        fail(f"universal executable holds {archs}, not x86_64 and arm64")
    for arch in archs:
        if arch in slices:
            check_executable(universal, arch, known, *slices[arch])
    check_plist(args.universal, source)

    if failures:
        print(f"check-macos-bundle: {len(failures)} failures", file=sys.stderr)
        return 1
    print("check-macos-bundle: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
