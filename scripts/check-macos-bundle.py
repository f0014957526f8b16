#!/usr/bin/env python3
"""Checks the macOS bundles that scripts/cross-check.sh cross-built, one build folder per
architecture, and the universal bundle joined from them:

- every translation unit of the build (its compile_commands.json) was compiled, and every
  product source under src/ is either one of them, compiled for this machine (a program the
  build runs) or belongs to another platform; the
  Objective-C++ files that cannot be compiled without Apple's AppKit headers are named;
- the layout: Contents/Info.plist, Contents/PkgInfo ("BNDL????"), Contents/MacOS/<executable>;
- Contents/Resources: moduleinfo.json (strict JSON, the project's version, the class's text
  identifier) and the licence files, the same as the source's;
- Info.plist, read with plistlib: the keys hosts read, CFBundleExecutable naming the file,
  package type BNDL, the identifier, the project's version;
- the executable: a Mach-O bundle of the folder's architecture and deployment target that
  exports exactly _GetPluginFactory, _bundleEntry and _bundleExit;
- what it imports: only the C++ runtime (std::, the C++ ABI), and C functions that the Apple
  module of Debian's Rust libc crate declares (under the name it gives for the architecture),
  apart from a few names listed below that no file on this machine states.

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
    left_out = []
    for name in tracked:
        path = (source / name).resolve()
        if path.suffix not in (".cpp", ".mm", ".m") or path in compiled:
            continue
        if OTHER_PLATFORM.search(path.parent.name) or OTHER_PLATFORM.search(path.stem):
            continue  # another platform's file set (src/shell/x11/, socket_calls_winsock.cpp)
        if path.suffix in (".mm", ".m"):
            left_out.append(name)
        else:
            fail(f"{build.name}: product source {name} is not compiled for macOS")
    return units, left_out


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


def check_executable(executable, arch, functions, iso_c, left_out_namespace=()):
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

    imported = sorted(set(tool("llvm-nm", f"--arch={arch}", "--undefined-only", "-j",
                               str(executable)).split()))
    mangled = [s for s in imported if s.startswith("__Z")]
    names = demangle(mangled)
    report = {"C++ runtime": 0, "C library (checked)": [], "C library (unchecked)": [],
              "ABI and compiler": [], "left out": []}
    unexpected = []
    for symbol in imported:
        if symbol.startswith("__Z"):
            readable = names[symbol]
            if readable.startswith(left_out_namespace) and left_out_namespace:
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
        name = symbol[1:]  # Mach-O prefixes C names with an underscore
        if name in RUNTIME_IMPORTS or name.startswith(RUNTIME_PREFIXES):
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
             "crate's Apple declarations, ISO C) or the system's C++ runtime")
    return report, exported


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--universal", type=Path, required=True)
    parser.add_argument("builds", type=Path, nargs="+")
    args = parser.parse_args()
    source = args.source.resolve()
    functions = rust_libc_functions()
    iso_c = iso_c_functions()

    for build in args.builds:
        arch = re.search(r"(x86_64|arm64)$", build.name).group(1)
        print(f"{build.name} ({arch}):")
        units, left_out = check_units(build, source)
        print(f"  {len(units)} translation units compiled for {arch}-apple-macos"
              f"{ARCHS[arch][1]}:")
        for shown, _, _ in sorted(units):
            print(f"    {shown}")
        for name in left_out:
            print(f"  left out of the Mach-O link: {name} (Objective-C++: needs Apple's AppKit "
                  "headers, which are not on this machine)")
        if left_out and not any(shown.endswith("imgui_impl_opengl3.cpp") for shown, _, _ in units):
            print("  left out with them: ImGui's backends imgui_impl_osx.mm and "
                  "imgui_impl_opengl3.cpp, which only the Cocoa file set uses (the renderer "
                  "needs Apple's OpenGL headers)")
        # What the left-out files define stays undefined in this bundle: their folder's
        # namespace (src/shell -> pelora::shell::) is the only one allowed to be missing.
        left_out_namespace = tuple(sorted({f"pelora::{Path(n).parts[1]}::" for n in left_out}))
        bundle = build / BUNDLE
        plist = check_plist(bundle, source)
        report, exported = check_executable(bundle / "Contents" / "MacOS" / EXECUTABLE, arch,
                                            functions, iso_c, left_out_namespace)
        print(f"  exports: {' '.join(sorted(exported))}")
        print(f"  imports: {report['C++ runtime']} from the C++ runtime; from the C library, "
              "each declared for Apple systems by the Rust libc crate, by ISO C or by Apple's "
              f"manual pages: {' '.join(report['C library (checked)'])}")
        print(f"  imports not checked against a file here: "
              f"{' '.join(report['C library (unchecked)']) or 'none'}; ABI and compiler: "
              f"{' '.join(report['ABI and compiler'])}")
        if report["left out"]:
            print(f"  undefined because their files were left out ({len(report['left out'])}; "
                  "this bundle cannot load until they are compiled on a Mac):")
            for name in report["left out"]:
                print(f"    {name}")
    print(f"Info.plist: {json.dumps(plist, default=str)}")

    universal = args.universal / "Contents" / "MacOS" / EXECUTABLE
    archs = tool("llvm-lipo", "-archs", str(universal)).split()
    print(f"universal: {universal} holds {' '.join(archs)}")
    if sorted(archs) != ["arm64", "x86_64"]:
        fail(f"universal executable holds {archs}, not x86_64 and arm64")
    for arch in archs:
        check_executable(universal, arch, functions, iso_c, left_out_namespace)
    check_plist(args.universal, source)

    if failures:
        print(f"check-macos-bundle: {len(failures)} failures", file=sys.stderr)
        return 1
    print("check-macos-bundle: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
