-- Zavik Molvar 4.3.0: the portal's administrators may run macros and links; the order-line description grows.
UPDATE PORTAAL SET por_macros = 1, por_koppelingen = 1 WHERE por_groep = 500;
ALTER TABLE Opdrachtregels ALTER COLUMN reg_omschrijving varchar(200) NULL;
