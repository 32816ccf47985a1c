-- Zavik Molvar 4.2.9: a remark on each planning entry, and an index for the planning by date.
ALTER TABLE Planning ADD pla_opmerking varchar(200) NULL;
CREATE INDEX IX_Planning_Datum ON Planning (pla_datum);
