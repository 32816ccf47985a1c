#!/usr/bin/python3
"""Makes the certificates of a test or demo server over TLS (the FTP server, the SQL Server stand-in), in one folder.

    make_certificates.py DIR [--host NAME]...

Writes, each as NAME.pem (certificate) and NAME.key (private key, owner-only):
  ca          a certificate authority of its own, which a client trusts through an extra certificate file
  server      for 127.0.0.1 and the --host names (default: localhost), issued by ca
  other-host  for the host name other.example only, issued by ca (a valid certificate for another server)
  self-signed for 127.0.0.1 and localhost, issued by itself (trusted by nobody)
  expired     for 127.0.0.1 and the --host names, issued by ca, valid for 30 days that ended yesterday
Existing files are replaced. Valid from an hour ago for 30 days.
"""

import argparse
import datetime
import ipaddress
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def names(hosts):
    result = []
    for host in hosts:
        try:
            result.append(x509.IPAddress(ipaddress.ip_address(host)))
        except ValueError:
            result.append(x509.DNSName(host))
    return result


def certificate(common_name, key, issuer_name, issuer_key, hosts=None, ca=False, ended_days_ago=None):
    now = datetime.datetime.now(datetime.timezone.utc)
    if ended_days_ago is not None:
        now -= datetime.timedelta(days=30 + ended_days_ago)
    builder = (
        x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)]))
        .issuer_name(issuer_name)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(hours=1))
        .not_valid_after(now + datetime.timedelta(days=30))
        .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
    )
    if ca:
        builder = builder.add_extension(
            x509.KeyUsage(False, False, False, False, False, True, True, False, False), critical=True)
    else:
        builder = builder.add_extension(x509.SubjectAlternativeName(names(hosts)), critical=False)
        builder = builder.add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
    return builder.sign(issuer_key, hashes.SHA256())


def write(folder, name, cert, key):
    with open(os.path.join(folder, name + ".pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    path = os.path.join(folder, name + ".key")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


def make(folder, hosts=None):
    """Writes the five certificates and their keys into folder (one of them expired); the server's are for 127.0.0.1 and hosts."""
    os.makedirs(folder, exist_ok=True)
    hosts = ["127.0.0.1"] + (hosts or ["localhost"])

    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Zavik Molvar test CA")])
    ca = certificate("Zavik Molvar test CA", ca_key, ca_name, ca_key, ca=True)
    write(folder, "ca", ca, ca_key)

    for name, cert_hosts in (("server", hosts), ("other-host", ["other.example"])):
        key = ec.generate_private_key(ec.SECP256R1())
        write(folder, name, certificate(cert_hosts[0], key, ca_name, ca_key, cert_hosts), key)

    key = ec.generate_private_key(ec.SECP256R1())
    write(folder, "expired", certificate(hosts[0], key, ca_name, ca_key, hosts, ended_days_ago=1), key)

    key = ec.generate_private_key(ec.SECP256R1())
    own_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")])
    write(folder, "self-signed", certificate("127.0.0.1", key, own_name, key, ["127.0.0.1", "localhost"]), key)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--host", action="append", default=[])
    args = parser.parse_args()
    make(args.folder, args.host)


if __name__ == "__main__":
    main()
