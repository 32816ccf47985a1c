-- Zavik Molvar 4.2.8: the vehicle register of the fleet, with the cars of the default company.
CREATE TABLE Voertuigen (
    vtg_id int IDENTITY(1,1) NOT NULL PRIMARY KEY,
    vtg_bedrijf int NOT NULL,
    vtg_kenteken varchar(10) NOT NULL,
    vtg_omschrijving varchar(50) NULL,
    vtg_zitplaatsen int NOT NULL DEFAULT 4,
    vtg_actief int NOT NULL DEFAULT 1
);
INSERT INTO Voertuigen (vtg_bedrijf, vtg_kenteken, vtg_omschrijving, vtg_zitplaatsen)
VALUES (1, 'TX-101-N', 'Stationwagen', 4);
INSERT INTO Voertuigen (vtg_bedrijf, vtg_kenteken, vtg_omschrijving, vtg_zitplaatsen)
VALUES (1, 'TX-102-N', 'Rolstoelbus', 8);
