<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:import href="nothere.xsl"/>
<xsl:template match="/"><r><xsl:value-of select="document('lookup.xml')/names/n"/><xsl:value-of select="document('')/xsl:stylesheet/@version"/></r></xsl:template>
</xsl:stylesheet>
