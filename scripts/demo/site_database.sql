-- The demo's site database MOLVAR_12 as scripts/run.sh makes it on the local SQL Server stand-in: the company
-- table with the default company (number 1) and its portal account of group 500, order lines and planning
-- entries with the computed amount columns of a courier company, and the version record at 4.2.7, so that the
-- upgrade scripts the demo's script server offers (4-2-8.sql and on) are newer. GO lines separate the batches;
-- the demo's seeding program sends them one by one.

CREATE TABLE Bedrijven (
    bdr_id int IDENTITY(1,1) NOT NULL PRIMARY KEY,
    bdr_bedrijfsnaam varchar(50) NULL,
    bdr_straat varchar(50) NULL,
    bdr_huisnummer varchar(10) NULL,
    bdr_stad varchar(50) NULL,
    bdr_postcode varchar(10) NULL,
    bdr_btwnummer varchar(20) NULL,
    bdr_email varchar(150) NULL,
    bdr_telefoon varchar(50) NULL,
    bdr_actief int NULL,
    bdr_zosid varchar(10) NULL,
    bdr_postmaster varchar(150) NULL,
    bdr_temp varchar(40) NULL,
    bdr_start datetime NULL,
    bdr_verval datetime NULL,
    bdr_demo int NULL,
    bdr_xmltag int NULL,
    bdr_bankrelatie varchar(50) NULL,
    bdr_kvk varchar(50) NULL,
    bdr_vervaldagen int NULL,
    bdr_factuurmail int NULL,
    bdr_logo varchar(254) NULL,
    bdr_pincode varchar(55) NULL,
    bdr_bank_incas varchar(10) NULL,
    bdr_bank_houder varchar(35) NULL,
    bdr_basis int NULL,
    bdr_vektis int NULL,
    bdr_clieop int NULL,
    bdr_school int NULL,
    bdr_datacom int NULL,
    bdr_extra int NULL,
    bdr_online_rit int NULL,
    bdr_sms int NULL,
    bdr_teller int NULL,
    bdr_factuur_layout varchar(254) NULL,
    bdr_order_layout varchar(254) NULL
);

CREATE TABLE PORTAAL (
    por_id int IDENTITY(1,1) NOT NULL PRIMARY KEY,
    por_inlogcode varchar(20) NULL,
    por_paswoord varchar(10) NULL,
    por_groep int NULL,
    por_leerling int NULL,
    por_bedrijf int NULL,
    por_opdrachtgever int NULL,
    por_email varchar(150) NULL,
    por_actief int NULL,
    por_naam varchar(50) NULL,
    por_chauffeur int NULL,
    por_xmltag int NULL,
    por_ritaanvraag int NULL,
    por_rittenscherm int NULL,
    por_uurroosters int NULL,
    por_stambestanden int NULL,
    por_tabellen int NULL,
    por_tijdsverantwoording int NULL,
    por_ritstaten int NULL,
    por_facturatie int NULL,
    por_declaraties int NULL,
    por_webservices int NULL,
    por_beheersoftware int NULL,
    por_parameters int NULL,
    por_noteerritten int NULL,
    por_incasso int NULL,
    por_exporteren int NULL,
    por_macros int NULL,
    por_groepsvervoer int NULL,
    por_koppelingen int NULL
);

CREATE TABLE Opdrachtregels (
    reg_id int IDENTITY(1,1) NOT NULL PRIMARY KEY,
    reg_opdracht int NOT NULL,
    reg_omschrijving varchar(100) NULL,
    reg_eenheidsprijs decimal(10,2) NOT NULL,
    reg_aantal int NOT NULL,
    reg_btw_perc decimal(5,2) NOT NULL,
    reg_totaal AS (([reg_eenheidsprijs]/100)*(100+[reg_btw_perc])),
    reg_btw AS (([reg_eenheidsprijs]/100)*([reg_btw_perc])),
    reg_netto AS ([reg_eenheidsprijs]*[reg_aantal])
);

CREATE TABLE Planning (
    pla_id int IDENTITY(1,1) NOT NULL PRIMARY KEY,
    pla_datum datetime NOT NULL,
    pla_omschrijving varchar(100) NULL,
    pla_bedrag decimal(10,2) NOT NULL,
    pla_btw_perc decimal(5,2) NOT NULL,
    pla_totaal AS (([pla_bedrag]/100)*(100+[pla_btw_perc])),
    pla_btw AS (([pla_bedrag]/100)*([pla_btw_perc])),
    pla_netto AS ([pla_bedrag])
);
GO

INSERT INTO Bedrijven (bdr_bedrijfsnaam, bdr_straat, bdr_huisnummer, bdr_stad, bdr_postcode, bdr_btwnummer,
    bdr_email, bdr_telefoon, bdr_actief, bdr_zosid, bdr_start, bdr_verval, bdr_demo, bdr_xmltag, bdr_kvk,
    bdr_vervaldagen, bdr_factuurmail, bdr_pincode, bdr_basis, bdr_teller)
VALUES ('Taxi Centrale Noord', 'Stationsplein', '12a', 'Zwolle', '8011 CW', 'NL001234567B01',
    'info@taxinoord.example', '038-1234567', 1, '12', '2024-01-01 00:00:00', '2030-12-31 00:00:00', 0, 0,
    '12345678', 30, 1, '4711-9382', 1, 0);
INSERT INTO Bedrijven (bdr_bedrijfsnaam, bdr_btwnummer, bdr_actief, bdr_zosid, bdr_pincode)
VALUES ('Koeriers Zuid', 'NL009999999B02', 1, '12', '0000-1111');

INSERT INTO PORTAAL (por_inlogcode, por_paswoord, por_groep, por_leerling, por_bedrijf, por_opdrachtgever, por_email,
    por_actief, por_naam, por_beheersoftware, por_parameters)
VALUES ('beheer.noord', 'Xr7-pq2', 500, 0, 1, 0, 'beheer@taxinoord.example', 1, 'Beheerder', 1, 1);
INSERT INTO PORTAAL (por_inlogcode, por_paswoord, por_groep, por_bedrijf, por_actief, por_naam)
VALUES ('chauffeur.01', 'rit123', 100, 1, 1, 'Chauffeur');
INSERT INTO PORTAAL (por_inlogcode, por_paswoord, por_groep, por_bedrijf, por_actief, por_naam)
VALUES ('beheer.zuid', 'Zd9-kk1', 500, 2, 1, 'Beheerder Zuid');

INSERT INTO Opdrachtregels (reg_opdracht, reg_omschrijving, reg_eenheidsprijs, reg_aantal, reg_btw_perc)
VALUES (1001, 'Rit Zwolle - Schiphol', 121.00, 2, 21.00);
INSERT INTO Opdrachtregels (reg_opdracht, reg_omschrijving, reg_eenheidsprijs, reg_aantal, reg_btw_perc)
VALUES (1001, 'Wachttijd', 24.20, 5, 21.00);
INSERT INTO Opdrachtregels (reg_opdracht, reg_omschrijving, reg_eenheidsprijs, reg_aantal, reg_btw_perc)
VALUES (1002, 'Zorgvervoer', 109.00, 3, 9.00);

INSERT INTO Planning (pla_datum, pla_omschrijving, pla_bedrag, pla_btw_perc)
VALUES ('2026-03-02 08:15:00', 'Ophalen Zwolle', 60.50, 21.00);
INSERT INTO Planning (pla_datum, pla_omschrijving, pla_bedrag, pla_btw_perc)
VALUES ('2026-03-02 13:40:00', 'Ziekenhuisrit', 218.00, 9.00);
GO

CREATE TABLE DatabaseInstellingen (
    dat_id int IDENTITY(1,1) NOT NULL PRIMARY KEY,
    dat_versie varchar(10) NULL,
    dat_datum datetime NULL
);
GO

INSERT INTO DatabaseInstellingen (dat_versie, dat_datum) VALUES ('4.2.7', '2026-11-02 09:30:00');
GO
