#!/usr/bin/env python3
"""What a Windows user's system reads from Varkesh.exe before any of its code runs: the libraries
it imports at load time and its application manifest, read from the file itself.

Usage: pe_check.py EXE   (exit 0 when both are as they must be; each finding on its own line)

Load-time imports may name only libraries on Windows' list of known ones: those, and their own
imports, are always mapped from the system folder, never from the executable's. (Not even common
controls, though the manifest takes them from the system's assembly store: their own import of
uxtheme.dll would be looked for beside the program, before main could restrict the search.)
"""
import struct
import sys
import xml.etree.ElementTree as ET

# Known libraries of Windows 7 to 11 (HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager
# \\KnownDLLs), those a program like this one could import; ntdll.dll is always mapped first.
KNOWN = {'advapi32.dll', 'gdi32.dll', 'kernel32.dll', 'msvcrt.dll', 'ole32.dll', 'oleaut32.dll',
         'shell32.dll', 'shlwapi.dll', 'user32.dll', 'ws2_32.dll', 'ntdll.dll', 'imm32.dll',
         'rpcrt4.dll', 'sechost.dll', 'comdlg32.dll', 'psapi.dll', 'normaliz.dll', 'nsi.dll'}

ASM_V1 = '{urn:schemas-microsoft-com:asm.v1}'
ASM_V3 = '{urn:schemas-microsoft-com:asm.v3}'
COMPAT = '{urn:schemas-microsoft-com:compatibility.v1}'
SETTINGS_2005 = '{http://schemas.microsoft.com/SMI/2005/WindowsSettings}'
SETTINGS_2016 = '{http://schemas.microsoft.com/SMI/2016/WindowsSettings}'
SUPPORTED_OS = {
    '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}': 'Windows 7',
    '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}': 'Windows 8',
    '{1f676c76-80e1-4239-95bb-83d0f6d0da78}': 'Windows 8.1',
    '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}': 'Windows 10 and 11',
}


class Image:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from('<I', data, 0x3C)[0]
        if data[pe:pe + 4] != b'PE\0\0':
            raise ValueError('not a PE image')
        sections, optional_size = struct.unpack_from('<2xH12xH', data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from('<H', data, optional)[0]
        directories = optional + (96 if magic == 0x10B else 112)
        self.directories = [struct.unpack_from('<II', data, directories + 8 * k)
                            for k in range(16)]
        self.sections = []
        at = optional + optional_size
        for k in range(sections):
            size, address, raw_size, raw = struct.unpack_from('<8xIIII', data, at + 40 * k)
            self.sections.append((address, max(size, raw_size), raw))

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return rva - address + raw
        raise ValueError('address %#x in no section' % rva)

    def text(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b'\0', at)].decode('ascii')

    def imports(self):
        rva, _ = self.directories[1]
        names = []
        at = self.offset(rva)
        while True:
            entry = struct.unpack_from('<5I', self.data, at)
            if not any(entry):
                return names
            names.append(self.text(entry[3]))
            at += 20

    def resource(self, wanted_type, wanted_id):
        base_rva, _ = self.directories[2]
        base = self.offset(base_rva)

        def entries(at):
            named, numbered = struct.unpack_from('<12xHH', self.data, base + at)
            for k in range(named + numbered):
                name, target = struct.unpack_from('<II', self.data, base + at + 16 + 8 * k)
                yield name, target

        for kind, below in entries(0):
            if kind != wanted_type:
                continue
            for ident, languages in entries(below & 0x7FFFFFFF):
                if ident != wanted_id:
                    continue
                for _, leaf in entries(languages & 0x7FFFFFFF):
                    rva, size = struct.unpack_from('<II', self.data, base + leaf)
                    at = self.offset(rva)
                    return self.data[at:at + size]
        return None


def check_imports(image, findings):
    for name in image.imports():
        lower = name.lower()
        if lower not in KNOWN:
            findings.append('imports %s at load time: not a known library' % name)
    return image.imports()


def check_manifest(image, findings):
    raw = image.resource(24, 1)  # RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID
    if raw is None:
        findings.append('no application manifest (resource 24/1)')
        return
    root = ET.fromstring(raw)
    levels = [e.get('level') for e in root.iter(ASM_V3 + 'requestedExecutionLevel')]
    if levels != ['asInvoker']:
        findings.append('execution level %s, not asInvoker' % levels)
    controls = [e for e in root.iter(ASM_V1 + 'assemblyIdentity')
                if e.get('name') == 'Microsoft.Windows.Common-Controls']
    if len(controls) != 1 or controls[0].get('version') != '6.0.0.0' \
            or controls[0].get('publicKeyToken') != '6595b64144ccf1df':
        findings.append('no dependency on common controls 6.0.0.0')
    supported = {e.get('Id') for e in root.iter(COMPAT + 'supportedOS')}
    for guid, name in SUPPORTED_OS.items():
        if guid not in supported:
            findings.append('no supportedOS entry for %s' % name)
    awareness = [e.text for e in root.iter(SETTINGS_2016 + 'dpiAwareness')]
    if not awareness or awareness[0].split(',')[0].strip() != 'PerMonitorV2':
        findings.append('dpiAwareness %s, not PerMonitorV2 first' % awareness)
    aware = [e.text for e in root.iter(SETTINGS_2005 + 'dpiAware')]
    if aware != ['true/pm']:
        findings.append('dpiAware %s, not true/pm (per monitor before Windows 10)' % aware)


def main():
    image = Image(open(sys.argv[1], 'rb').read())
    findings = []
    imported = check_imports(image, findings)
    check_manifest(image, findings)
    print('imports: ' + ' '.join(imported))
    for finding in findings:
        print('FAIL ' + finding)
    if not findings:
        print('ok   load-time imports all known libraries; manifest complete')
    return 1 if findings else 0


if __name__ == '__main__':
    sys.exit(main())
