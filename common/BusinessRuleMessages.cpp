/*
 * Holds the fixed table of numbered Spanish message templates and loads it into a hash keyed by
 * code. The constructor passes every table entry through Add, which refuses a code that is already
 * present. Items looks up one template and Keys lists the codes in ascending order.
 * BusinessRuleMessages builds one instance on its first call and hands out only a const reference,
 * so after construction the hash is only read. Templates carry numbered placeholders such as {0},
 * {1} and {0:nfq}, which TUtil::FormatSQL fills.
 */
#include "BusinessRuleMessages.h"

#include "DatabaseError.h"

#include <algorithm>

namespace {
// One row of the table: a code and a raw UTF-16 literal. No QString is built for the table itself;
// the conversion happens when the constructor loads each row.
struct TEntry {
    // The catalogue key. Codes are grouped in thousands, from 999 up to the 11000s, and the
    // numbering has gaps: 1001, 1021, 5000 and 6000 are absent, so Items raises for them.
    int Code;
    // A null-terminated literal. Templates such as 1003 hold two placeholders, {0} and {1}, which
    // are numbered from zero in the order the values are supplied.
    const char16_t *Text;
};

// The messages belong to the point-of-sale side of the system: sales, cash register, transfers, fiscal
// documents, gift certificates and electronic wallets.
const TEntry Entries[] = {
    {999, u"Esta operación requiere comunicación remota"},
    {1000, u"Error de regla de negocio no especificado"},
    {1002, u"La tienda \"{0}\" no existe"},
    {1003, u"La estación \"{0}\" no está registrada en la tienda \"{1}\""},
    {1004, u"El usuario \"{0}\" no tiene una caja abierta"},
    {1005, u"La venta \"{0}\" ya fue cancelada"},
    {1006, u"La venta \"{0}\" ya fue facturada"},
    {1007, u"No se puede cancelar una venta de un día anterior"},
    {1008, u"El artículo \"{0}\" no existe"},
    {1009, u"El artículo \"{0}\" está inactivo"},
    {1010, u"El artículo \"{0}\" no tiene precio en la lista \"{1}\""},
    {1011, u"La cantidad debe ser mayor que cero"},
    {1012, u"No hay existencia suficiente del artículo \"{0}\""},
    {1013, u"El descuento excede el máximo permitido de {0}%"},
    {1014, u"El cliente \"{0}\" no existe"},
    {1015, u"El cliente \"{0}\" tiene el crédito suspendido"},
    {1016, u"El cliente \"{0}\" excede su límite de crédito"},
    {1017, u"La venta no tiene partidas"},
    {1018, u"Folio \"{0}\" no encontrado para la tienda \"{1}\""},
    {1019, u"El folio \"{0}\" ya fue utilizado"},
    {1020, u"La serie de folios \"{0}\" está agotada"},
    {1022, u"El total pagado no cubre el total de la venta"},
    {1023, u"La forma de pago \"{0}\" no existe"},
    {1024, u"La forma de pago \"{0}\" no admite cambio"},
    {1025, u"El importe del cambio excede el máximo permitido"},
    {1026, u"La venta \"{0}\" no pertenece a la tienda actual"},
    {1027, u"No se permiten devoluciones de la venta \"{0}\""},
    {1028, u"La cantidad devuelta excede la cantidad vendida del artículo \"{0}\""},
    {1029, u"El plazo para devoluciones de la venta \"{0}\" venció"},
    {1030, u"La devolución \"{0}\" ya fue aplicada"},
    {1031, u"El vendedor \"{0}\" no existe"},
    {1032, u"El vendedor \"{0}\" está inactivo"},
    {1033, u"La promoción \"{0}\" no está vigente"},
    {1034, u"La promoción \"{0}\" no aplica a la tienda"},
    {1035, u"El cupón \"{0}\" no es válido"},
    {1036, u"El cupón \"{0}\" ya fue utilizado"},
    {1037, u"El cupón \"{0}\" está vencido"},
    {1038, u"El apartado \"{0}\" no existe"},
    {1039, u"El apartado \"{0}\" está liquidado"},
    {1040, u"El abono excede el saldo del apartado \"{0}\""},
    {1041, u"El apartado \"{0}\" está vencido"},
    {1042, u"El pedido \"{0}\" no existe"},
    {1043, u"El pedido \"{0}\" ya fue surtido"},
    {1044, u"El pedido \"{0}\" está cancelado"},
    {1045, u"La lista de precios \"{0}\" no existe"},
    {1046, u"El precio del artículo \"{0}\" es menor que su costo"},
    {1047, u"La unidad \"{0}\" no es válida para el artículo \"{1}\""},
    {1048, u"El artículo \"{0}\" requiere número de serie"},
    {1049, u"La serie \"{0}\" no existe en el almacén"},
    {1050, u"La serie \"{0}\" ya fue vendida"},
    {1051, u"El artículo \"{0}\" requiere lote"},
    {1052, u"El lote \"{0}\" está caducado"},
    {1053, u"El artículo \"{0}\" requiere pedimento"},
    {1054, u"El pedimento \"{0}\" no tiene existencia"},
    {1055, u"El almacén \"{0}\" no existe"},
    {1056, u"El almacén \"{0}\" no pertenece a la tienda"},
    {1057, u"El almacén \"{0}\" está bloqueado por inventario físico"},
    {1058, u"El documento \"{0}\" ya fue aplicado"},
    {1059, u"El documento \"{0}\" está cancelado"},
    {1060, u"El documento \"{0}\" fue modificado por otro usuario"},
    {1061, u"El tipo de documento \"{0}\" no existe"},
    {1062, u"El periodo contable está cerrado"},
    {1063, u"La fecha \"{0}\" está fuera del periodo permitido"},
    {1064, u"El usuario \"{0}\" no tiene permiso para esta operación"},
    {1065, u"Se requiere la autorización de un supervisor"},
    {1066, u"La clave de autorización no es válida"},
    {1067, u"La sesión expiró, ingrese de nuevo"},
    {1068, u"El usuario \"{0}\" está bloqueado"},
    {1069, u"La contraseña no cumple las reglas de seguridad"},
    {1070, u"El registro \"{0}\" no existe"},
    {1071, u"El registro \"{0}\" ya existe"},
    {1072, u"El registro \"{0}\" está en uso y no puede eliminarse"},
    {1073, u"El código \"{0}\" ya está asignado a otro artículo"},
    {1074, u"El código de barras \"{0}\" no es válido"},
    {1075, u"El RFC \"{0}\" no es válido"},
    {1076, u"El correo electrónico \"{0}\" no es válido"},
    {1077, u"El código postal \"{0}\" no es válido"},
    {1078, u"La moneda \"{0}\" no existe"},
    {1079, u"No hay tipo de cambio para la moneda \"{0}\" en la fecha \"{1}\""},
    {1080, u"El impuesto \"{0}\" no existe"},
    {1081, u"La tasa de impuesto del artículo \"{0}\" no está configurada"},
    {1082, u"La configuración \"{0}\" no existe"},
    {1083, u"El valor \"{0}\" no es válido para la configuración \"{1}\""},
    {1084, u"El servicio \"{0}\" no responde"},
    {1085, u"La operación fue cancelada por el usuario"},
    {2000, u"La caja \"{0}\" ya está abierta"},
    {2001, u"La caja \"{0}\" está cerrada"},
    {2002, u"El fondo de caja debe ser mayor o igual que cero"},
    {2003, u"El retiro excede el efectivo disponible en caja"},
    {2004, u"Hay ventas pendientes, no se puede cerrar la caja"},
    {2005, u"El corte de caja \"{0}\" ya fue realizado"},
    {3000, u"La tienda no tiene configurada una caja para la estación \"{0}\""},
    {4000, u"El traspaso \"{0}\" no existe"},
    {4001, u"El traspaso \"{0}\" ya fue enviado"},
    {4002, u"El traspaso \"{0}\" ya fue recibido"},
    {4003, u"El almacén de origen y el de destino deben ser distintos"},
    {4004, u"La cantidad recibida excede la cantidad enviada del artículo \"{0}\""},
    {4005, u"El traspaso \"{0}\" no está dirigido a esta tienda"},
    {5001, u"El certificado de regalo \"{0}\" no existe"},
    {5002, u"{0:nfq} \"{1:nfq}\" no cubre el monto solicitado"},
    {5003, u"El certificado de regalo \"{0}\" está vencido"},
    {5004, u"El certificado de regalo \"{0}\" está cancelado"},
    {5005, u"El certificado de regalo \"{0}\" no está activado"},
    {5006, u"El certificado de regalo \"{0}\" ya fue activado"},
    {5007, u"El certificado de regalo \"{0}\" no pertenece a esta tienda"},
    {5008, u"El monto del certificado debe estar entre {0} y {1}"},
    {5009, u"El certificado de regalo no puede pagarse con otro certificado"},
    {6001, u"No se encontró el certificado de sello digital vigente"},
    {6002, u"El certificado de sello digital está vencido"},
    {6003, u"No se pudo timbrar el comprobante \"{0}\""},
    {6004, u"El comprobante \"{0}\" ya fue timbrado"},
    {6005, u"El comprobante \"{0}\" ya fue cancelado ante la autoridad"},
    {6006, u"El receptor \"{0}\" no tiene datos fiscales completos"},
    {6007, u"El uso de comprobante \"{0}\" no es válido para el receptor"},
    {6008, u"El régimen fiscal \"{0}\" no es válido"},
    {6009, u"La forma de pago fiscal \"{0}\" no es válida"},
    {6010, u"El método de pago fiscal \"{0}\" no es válido"},
    {6011, u"La venta \"{0}\" ya está incluida en una factura global"},
    {6012, u"El plazo para facturar la venta \"{0}\" venció"},
    {6013, u"El proveedor de timbrado respondió: {0:nfq}"},
    {6014, u"No hay folios fiscales disponibles"},
    {7001, u"El monedero \"{0}\" no existe"},
    {7002, u"El monedero \"{0}\" está bloqueado"},
    {7003, u"El saldo del monedero \"{0}\" es insuficiente"},
    {7004, u"El monedero \"{0}\" ya está asignado a otro cliente"},
    {7005, u"El movimiento del monedero \"{0}\" ya fue aplicado"},
    {7006, u"Los puntos del monedero \"{0}\" están vencidos"},
    {7007, u"El monedero no acepta abonos en esta tienda"},
    {8000, u"No tiene permitido realizar consulta por mas de {0} Días"},
    {9000, u"No se pudo conectar con el servidor central"},
    {9001, u"El servidor central rechazó la solicitud: {0:nfq}"},
    {9002, u"La réplica de la tienda \"{0}\" está pendiente"},
    {9003, u"El paquete de réplica \"{0}\" está dañado"},
    {9004, u"El paquete de réplica \"{0}\" ya fue aplicado"},
    {9005, u"La versión del servidor no es compatible con la del cliente"},
    {9006, u"La licencia de la tienda \"{0}\" está vencida"},
    {9007, u"Se alcanzó el número máximo de estaciones licenciadas"},
    {9008, u"La base de datos está en mantenimiento"},
    {9009, u"El tiempo de espera del servidor se agotó"},
    {9010, u"La tabla \"{0}\" no existe"},
    {9011, u"La columna \"{0}\" no existe en la tabla \"{1}\""},
    {9012, u"La consulta no es de solo lectura"},
    {9013, u"La consulta excede el número máximo de registros"},
    {9014, u"El documento JSON no es válido"},
    {9015, u"Falta el elemento \"{0}\" en el documento"},
    {9016, u"El paquete de datos de \"{0}\" no es válido"},
    {9017, u"El identificador \"{0}\" no es un UUID válido"},
    {9018, u"El registro \"{0}\" de la tabla \"{1}\" fue eliminado"},
    {9019, u"El inventario físico \"{0}\" no existe"},
    {9020, u"El inventario físico \"{0}\" ya fue aplicado"},
    {9021, u"El inventario físico \"{0}\" está cancelado"},
    {9022, u"Ya existe un inventario físico abierto para el almacén \"{0}\""},
    {9023, u"La carga \"{0}\" no pertenece al inventario físico"},
    {9024, u"El inventario físico no tiene cargas"},
    {9025, u"La comparación del inventario físico no se ha realizado"},
    {9026, u"Los ajustes del inventario físico ya fueron aplicados"},
    {9027, u"La copia del inventario teórico no existe"},
    {9028, u"El conteo del artículo \"{0}\" está duplicado"},
    {9029, u"El factor de conversión de la unidad \"{0}\" no es válido"},
    {9030, u"El artículo \"{0}\" no es inventariable"},
    {9031, u"El costo del artículo \"{0}\" no está definido"},
    {9032, u"El reporte \"{0}\" no existe"},
    {9033, u"La plantilla del reporte \"{0}\" está dañada"},
    {9034, u"La impresora \"{0}\" no está disponible"},
    {9035, u"El archivo \"{0}\" no se pudo leer"},
    {9036, u"El archivo \"{0}\" no tiene el formato esperado"},
    {9037, u"La línea {0} del archivo no es válida"},
    {9038, u"El proceso \"{0}\" ya está en ejecución"},
    {10001, u"El proveedor \"{0}\" no existe"},
    {10002, u"El proveedor \"{0}\" está inactivo"},
    {10003, u"La orden de compra \"{0}\" no existe"},
    {10004, u"La orden de compra \"{0}\" ya fue recibida"},
    {10005, u"La orden de compra \"{0}\" está cancelada"},
    {10006, u"La cantidad recibida excede la cantidad ordenada del artículo \"{0}\""},
    {10007, u"La factura del proveedor \"{0}\" ya fue registrada"},
    {10008, u"El costo del artículo \"{0}\" difiere del pactado"},
    {10009, u"La recepción \"{0}\" no existe"},
    {10010, u"La recepción \"{0}\" ya fue aplicada"},
    {10011, u"La devolución al proveedor \"{0}\" no existe"},
    {10012, u"La devolución al proveedor \"{0}\" ya fue aplicada"},
    {10013, u"El artículo \"{0}\" no se surte con el proveedor \"{1}\""},
    {10014, u"La nota de crédito \"{0}\" no existe"},
    {10015, u"La nota de crédito \"{0}\" ya fue aplicada"},
    {10016, u"El importe de la nota de crédito excede el saldo"},
    {10017, u"La cuenta por cobrar \"{0}\" no existe"},
    {10018, u"La cuenta por cobrar \"{0}\" está liquidada"},
    {10019, u"El pago excede el saldo de la cuenta \"{0}\""},
    {10020, u"El cheque \"{0}\" ya fue registrado"},
    {10021, u"La terminal bancaria rechazó el cargo: {0:nfq}"},
    {10022, u"La autorización bancaria \"{0}\" no es válida"},
    {10023, u"La tarjeta \"{0}\" no es aceptada en esta tienda"},
    {11001, u"El cliente \"{0}\" no acepta el programa de lealtad"},
    {11002, u"El programa de lealtad \"{0}\" no está vigente"},
    {11003, u"Los puntos a redimir exceden los puntos disponibles"},
    {11004, u"La redención de puntos \"{0}\" ya fue aplicada"},
    {11005, u"El nivel de lealtad \"{0}\" no existe"},
};
} // namespace

// Loads the rows in table order. Because Add throws on a repeated code, a duplicated row in
// Entries makes this constructor throw EListError, and no catalogue is ever produced.
TBusinessRuleMessages::TBusinessRuleMessages()
{
    // std::size gives the row count at compile time, and reserving that many slots avoids
    // rehashing while the rows go in.
    FItems.reserve(static_cast<qsizetype>(std::size(Entries)));
    for (const TEntry &entry : Entries) {
        // QString::fromUtf16 reads the literal up to its terminating null, so each template keeps
        // its accented letters and inverted marks unchanged.
        Add(entry.Code, QString::fromUtf16(entry.Text));
    }
}

// Private, so only the constructor can fill the hash. Once construction ends the hash never
// changes again, so every reader sees the same finished map.
void TBusinessRuleMessages::Add(int ACode, const QString &AText)
{
    // The dictionary's add: a code occurs once.
    if (FItems.contains(ACode)) {
        // The check comes before the insert because QHash::insert would otherwise replace the
        // earlier template for that code without any sign.
        throw EListError(QStringLiteral("Duplicates not allowed"));
    }
    // The code is known to be new at this point, so the number of entries grows by exactly one.
    FItems.insert(ACode, AText);
}

// Returns a reference into the hash owned by this object. It stays valid as long as the object
// lives, which for BusinessRuleMessages() is until the program ends.
const QString &TBusinessRuleMessages::Items(int ACode) const
{
    // A single lookup both tests whether the code is present and gives access to its template.
    const auto it = FItems.constFind(ACode);
    if (it == FItems.constEnd()) {
        // QHash::value would return an empty QString for an unknown code; here an unknown code is
        // an error instead. Items(1001), for example, throws because the table skips 1001.
        throw EListError(QStringLiteral("Item not found"));
    }
    // The template is returned unfilled; callers that have values run it through TUtil::FormatSQL
    // themselves.
    return it.value();
}

QList<int> TBusinessRuleMessages::Keys() const
{
    // QHash keeps no particular order, so its keys come back in an arbitrary order.
    QList<int> keys = FItems.keys();
    // Sorted ascending, so the result always begins 999, 1000, 1002 and ends with the 11000s
    // codes.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// A function-local static: the first caller runs the constructor and every later caller gets the
// same object. If the constructor throws, the static counts as not initialised, and the next call
// tries to build it again.
const TBusinessRuleMessages &BusinessRuleMessages()
{
    // Built on first use (thread-safe static initialisation), freed at program end.
    static const TBusinessRuleMessages catalogue;
    // Callers receive a const reference, so only Items, ContainsKey, Count and Keys are reachable
    // through it.
    return catalogue;
}
