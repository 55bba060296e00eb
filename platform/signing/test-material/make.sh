#!/usr/bin/env bash
# Makes the signing test material anew (keys, certificates, revocation list).
# TEST MATERIAL: every key here is published with the sources on purpose. It
# signs test builds and test files only; nothing it signs may leave a test
# machine, and no machine but a test machine may trust its root.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }

# Every certificate is valid from 2020 on, so that a machine whose clock is
# somewhat behind still finds the material in force.
start=20200101000000Z
end=21251231235959Z

root() {  # root <name> <common name>
  key "$1"
  authority "$1"
  openssl req -new -key "$1.key" -subj "/O=Test Certification/CN=$2" -out "$work/$1.csr"
  openssl ca -batch -notext -selfsign -config "$work/$1/ca.cnf" -extensions root -startdate $start \
    -enddate $end -in "$work/$1.csr" -out "$1.pem" 2>/dev/null
}

# The issuing side of a root, for signers with chosen dates and for its revocation list.
authority() {  # authority <root name>
  mkdir -p "$work/$1"
  : > "$work/$1/index.txt"
  echo 1000 > "$work/$1/serial"
  cat > "$work/$1/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = $work/$1/index.txt
serial = $work/$1/serial
new_certs_dir = $work/$1
certificate = $PWD/$1.pem
private_key = $PWD/$1.key
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[anything]
organizationName = optional
commonName = supplied
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
CNF
}

signer() {  # signer <root name> <name> <organisation> <common name> [start end]
  key "$2"
  openssl req -new -key "$2.key" -subj "/O=$3/CN=$4" -out "$work/$2.csr"
  local dates=(-startdate $start -enddate $end)
  [ $# -ge 6 ] && dates=(-startdate "$5" -enddate "$6")
  openssl ca -batch -notext -config "$work/$1/ca.cnf" -extensions signer "${dates[@]}" \
    -in "$work/$2.csr" -out "$2.pem" 2>/dev/null
}

root test-root "Test Root Authority (test material)"
signer test-root maker "Marvanti Brenk" "Marvanti Brenk (test signing)"
signer test-root foreign "Ostvale Instruments" "Ostvale Instruments (test signing)"
signer test-root distrusted "Marvanti Brenk" "Marvanti Brenk (distrusted test signer)"
signer test-root expired "Marvanti Brenk" "Marvanti Brenk (expired test signer)" 20010101000000Z 20020101000000Z
signer test-root revoked "Marvanti Brenk" "Marvanti Brenk (revoked test signer)"
openssl ca -config "$work/test-root/ca.cnf" -revoke revoked.pem 2>/dev/null
openssl ca -config "$work/test-root/ca.cnf" -gencrl -crl_lastupdate $start -crl_nextupdate $end -out test-root.crl 2>/dev/null

root stray-root "Stray Root Authority (test material)"
signer stray-root stray "Marvanti Brenk" "Marvanti Brenk (stray chain test signer)"
