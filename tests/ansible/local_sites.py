"""Zavik Molvar sites on this machine for ansible-playbook (the integration test and the benchmark): each with a
folder, a settings file and a SQL Server stand-in of its own, all sharing one script server (pyftpdlib) that offers
the demo's upgrade scripts. Each stand-in's model database holds the demo's site tables at version 4.2.7, so the
site database that molvar-admin create makes has them."""

import os
import secrets
import shutil
import subprocess

PYTHON = "/usr/bin/python3"
SCRIPTS = ("4-2-8.sql", "4-2-9.sql", "4-3-0.sql")


class Peer:
    """A Python test peer that says "PORT <n>" when it listens and ends when its stdin closes."""

    def __init__(self, argv, env, log):
        self.log = open(log, "w")
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
                                        env=env, text=True)
        self.port = None
        for line in self.process.stdout:
            if line.startswith("PORT "):
                self.port = int(line.split()[1])
                break
        if self.port is None:
            self.stop()
            raise RuntimeError("%s did not start; see %s" % (argv[1], log))

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if not self.log.closed:
            self.log.close()


def xml_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
            .replace("'", "&apos;"))


def write_settings(path, elements):
    """A settings file in the tool's own layout, owner-only."""
    lines = ['<?xml version="1.0" encoding="iso-8859-1"?>', "<Configuration>", "  <Hoofdscherm>",
             "    <FormVersion>0</FormVersion>"]
    lines += ["    <%s>%s</%s>" % (name, xml_escape(value), name) for name, value in elements]
    lines += ["  </Hoofdscherm>", "</Configuration>", ""]
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as handle:
        handle.write("\r\n".join(lines).encode("iso-8859-1"))


def base_environment(work):
    """The environment of every process: no password or display inherited, the protected values' key in work."""
    env = dict(os.environ)
    for name in ("MOLVAR_SQL_PASSWORD", "MOLVAR_FTP_PASSWORD", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    env["MOLVAR_PROTECTION_KEY"] = os.path.join(work, "key", "protection.key")
    return env


def ansible_environment(root, work, env):
    """ansible-playbook with the kit's collection, its own folders in work, plain output."""
    return dict(env, ANSIBLE_COLLECTIONS_PATH=os.path.join(root, "ansible"), ANSIBLE_NOCOLOR="1",
                ANSIBLE_FORCE_COLOR="0", ANSIBLE_HOME=os.path.join(work, "ansible", "home"),
                ANSIBLE_LOCAL_TEMP=os.path.join(work, "ansible", "local"),
                ANSIBLE_REMOTE_TEMP=os.path.join(work, "ansible", "remote"), ANSIBLE_STDOUT_CALLBACK="default",
                ANSIBLE_DEPRECATION_WARNINGS="0", ANSIBLE_HOST_KEY_CHECKING="0")


class LocalSites:
    """The script server and the sites, in work (made afresh, owner-only)."""

    def __init__(self, root, seed, work, names, stored_passwords=False):
        self.root, self.work = root, work
        if os.path.exists(work):
            shutil.rmtree(work)
        os.makedirs(work, mode=0o700)
        for sub in ("sites", "servers", "logs", "ansible/local", "ansible/remote", "ansible/home", "ftp", "key"):
            os.makedirs(os.path.join(work, sub), mode=0o700)
        self.env = base_environment(work)
        self.peers = []
        self.sites = {}
        support = os.path.join(root, "tests", "support")
        try:
            self.ftp_password = "ftp-" + secrets.token_hex(10)
            for script in SCRIPTS:
                shutil.copy(os.path.join(root, "scripts", "demo", "scripts", script), os.path.join(work, "ftp"))
            self.ftp = Peer([PYTHON, os.path.join(support, "ftp_server.py"), "--root", os.path.join(work, "ftp"),
                             "--user", "scripts", "--stdin-lifeline"], dict(self.env, FTP_PASSWORD=self.ftp_password),
                            os.path.join(work, "logs", "ftp.log"))
            self.peers.append(self.ftp)
            for number, name in enumerate(names, start=1):
                self.sites[name] = self._site(support, seed, number, name, stored_passwords)
        except BaseException:
            self.stop()
            raise

    def _site(self, support, seed, number, name, stored_passwords):
        work = self.work
        folder = os.path.join(work, "sites", name)
        data = os.path.join(work, "servers", name)
        os.makedirs(os.path.join(folder, "Databases"), mode=0o700)
        os.makedirs(data, mode=0o700)
        password = "sql-%d-%s" % (number, secrets.token_hex(10))
        standin = Peer([PYTHON, os.path.join(support, "sqlserver_standin.py"), "--data-dir", data, "--user", "sa",
                        "--stdin-lifeline"], dict(self.env, STANDIN_PASSWORD=password),
                       os.path.join(work, "logs", name + "-standin.log"))
        self.peers.append(standin)
        server = "127.0.0.1,%d" % standin.port
        # The model database holds the site's tables: every database created on this server starts as its copy.
        subprocess.run([seed, "--server", server, "--user", "sa", "--database", "model", "--script",
                        os.path.join(self.root, "scripts", "demo", "site_database.sql"), "--existing"],
                       env=dict(self.env, MOLVAR_DEMO_PASSWORD=password), check=True, stdout=subprocess.DEVNULL)
        zos = str(20 + number)
        settings = os.path.join(folder, "MolvarSQLServer.xml")
        location = os.path.join(folder, "Databases")
        elements = [("P_SQLSERVER_Text", server), ("P_INLOGNAAM_Text", "sa"), ("P_DATABASE_Text", "master"),
                    ("P_ZOSID_Text", zos), ("LocatieDatabase_Text", location),
                    ("P_FTPSERVER_Text", "127.0.0.1:%d" % self.ftp.port), ("P_FTPINLOGNAAM_Text", "scripts"),
                    ("P_FTPTLS_Checked", "FALSE")]
        if stored_passwords:
            elements += [("P_PASWOORD_Text", password), ("P_FTPPASWOORD_Text", self.ftp_password)]
        write_settings(settings, elements)
        return dict(standin=standin, password=password, settings=settings, zos=zos, folder=folder,
                    location=location, server=server)

    def admin(self, program, name, *arguments):
        """Runs molvar-admin on one site with its passwords in the environment; returns the finished process."""
        site = self.sites[name]
        return subprocess.run([program] + list(arguments) + ["--settings", site["settings"]],
                              env=dict(self.env, MOLVAR_SQL_PASSWORD=site["password"],
                                       MOLVAR_FTP_PASSWORD=self.ftp_password),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def write_inventory(self, path, host_vars, group_vars):
        """An inventory of the sites as local hosts; host_vars(name, site) gives each host's variables."""
        with open(path, "w") as handle:
            handle.write("[molvar_sites]\n")
            for name, site in self.sites.items():
                handle.write(name + "".join(" %s=%s" % item for item in host_vars(name, site).items()) + "\n")
            handle.write("\n[molvar_sites:vars]\nansible_connection=local\nansible_python_interpreter=%s\n" % PYTHON)
            for item in group_vars.items():
                handle.write("%s=%s\n" % item)
        os.chmod(path, 0o600)

    def stop(self):
        for peer in self.peers:
            peer.stop()
