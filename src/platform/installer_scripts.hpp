#pragma once
// The fixed installer scripts that stand in for the PowerShell steps on
// Windows. Each takes its inputs only from the OL_* variables named here and
// ends with a non-zero code and its message on stderr when a step fails.

#include <string_view>

namespace varnet::platform {

// /bin/sh: kills every process of this user whose program file lies under
// the folder OL_ROOT.
inline constexpr std::string_view kStopProgramsUnderScript =
    "set -u\n"
    "for link in /proc/[0-9]*/exe; do\n"
    "  target=$(readlink -- \"$link\" 2>/dev/null) || continue\n"
    "  case \"$target\" in\n"
    "    \"$OL_ROOT\"/*) pid=${link#/proc/}; kill -9 \"${pid%/exe}\" 2>/dev/null || true ;;\n"
    "  esac\n"
    "done\n";

// /bin/sh: unpacks the tar.xz OL_ARCHIVE into an emptied OL_DEST.
inline constexpr std::string_view kUnpackScript =
    "set -eu\n"
    "rm -rf -- \"$OL_DEST\"\n"
    "mkdir -p -- \"$OL_DEST\"\n"
    "exec tar -xJf \"$OL_ARCHIVE\" -C \"$OL_DEST\" --no-same-owner\n";

// python3 -I: TwitchDownloaderCLI from OL_TD_URL (or the local OL_TD_ARCHIVE)
// into OL_TD_STAGE/payload, checked against OL_TD_SHA256, with the files of
// OL_TD_FILES ("name|smallest|largest" a line, the program first) and a
// receipt naming OL_TD_VERSION.
inline constexpr std::string_view kTwitchdlInstallerScript = R"PY(
import hashlib, os, shutil, sys, urllib.request, zipfile

LIMIT = 134217728

class Refused(Exception):
    pass

def plain(path):
    if os.path.islink(path):
        raise Refused("Link/junction recusado.")

class HttpsOnly(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        if not newurl.lower().startswith("https://"):
            raise Refused("Redirect sem HTTPS recusado.")
        return super().redirect_request(req, fp, code, msg, headers, newurl)

def download(url, archive):
    opener = urllib.request.build_opener(HttpsOnly)
    request = urllib.request.Request(url, headers={"User-Agent": "Brixley-Varnet/0.1"})
    with opener.open(request, timeout=120) as response:
        if not response.geturl().lower().startswith("https://"):
            raise Refused("Redirect sem HTTPS recusado.")
        total = 0
        with open(archive, "xb") as out:
            while True:
                block = response.read(65536)
                if not block:
                    break
                total += len(block)
                if total > LIMIT:
                    raise Refused("Pacote Twitch excedeu 128 MiB.")
                out.write(block)

def wanted_files():
    rows = (line.split("|") for line in os.environ["OL_TD_FILES"].splitlines())
    return [(name, int(smallest), int(largest)) for name, smallest, largest in rows]

def main():
    files = wanted_files()
    stage = os.path.abspath(os.environ["OL_TD_STAGE"])
    plain(stage)
    payload = os.path.join(stage, "payload")
    plain(payload)
    archive = os.path.join(stage, "release.zip")
    local = os.environ.get("OL_TD_ARCHIVE", "")
    if local:
        with open(local, "rb") as source, open(archive, "xb") as out:
            shutil.copyfileobj(source, out)
    else:
        download(os.environ["OL_TD_URL"], archive)

    digest = hashlib.sha256()
    with open(archive, "rb") as data:
        for block in iter(lambda: data.read(65536), b""):
            digest.update(block)
    digest = digest.hexdigest()
    if digest != os.environ["OL_TD_SHA256"]:
        raise Refused("SHA256 divergente: pacote recusado; nenhum executavel foi instalado.")

    wanted = {name.lower(): name for name, _, _ in files}
    with zipfile.ZipFile(archive) as package:
        selected = {}
        for entry in package.infolist():
            name = entry.filename
            if "/" in name or "\\" in name or ":" in name or name == ".." or os.path.isabs(name):
                raise Refused("Caminho ZIP inseguro recusado.")
            key = wanted.get(name.lower())
            if key is None:
                continue
            if key in selected:
                raise Refused("Entrada ZIP duplicada recusada.")
            if (entry.external_attr >> 16) & 0xF000 == 0xA000:
                raise Refused("Link ZIP recusado.")
            selected[key] = entry

        receipt = ["TwitchDownloaderCLI/" + os.environ["OL_TD_VERSION"], digest]
        for name, smallest, largest in files:
            entry = selected.get(name)
            if entry is None:
                raise Refused("Arquivo obrigatorio ausente: " + name)
            if not smallest <= entry.file_size <= largest:
                raise Refused("Tamanho invalido: " + name)
            destination = os.path.abspath(os.path.join(payload, name))
            if os.path.dirname(destination) != payload:
                raise Refused("Destino ZIP fora da pasta temporaria.")
            with package.open(entry) as source, open(destination, "xb") as out:
                shutil.copyfileobj(source, out, 65536)
            plain(destination)
            if os.path.getsize(destination) != entry.file_size:
                raise Refused("Extracao incompleta.")
            if name == files[0][0]:
                os.chmod(destination, 0o755)
            receipt.append(name + "|" + str(entry.file_size))

    with open(os.path.join(payload, "ready.txt"), "w", encoding="utf-8", newline="\n") as out:
        out.write("".join(line + "\n" for line in receipt))

try:
    main()
except Exception as error:
    print(str(error) or type(error).__name__, file=sys.stderr)
    sys.exit(1)
)PY";

}  // namespace varnet::platform
